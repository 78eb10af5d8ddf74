// Which header column each member of a row stands under.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/json.h"
#include "sdk/header.h"

namespace sdk {

// Walks the members of rows and names the column of each. Rows of a gateway
// repeat the same keys in the same order, so each member is first matched,
// in the text itself, against the key of the previous row's member at the
// same place; the key is read and the header's table asked only when that
// fails.
class MemberColumns {
 public:
  explicit MemberColumns(const Header& header);

  // Starts on the members of a new row.
  void StartRow() { position_ = 0; }
  // Moves `m` past the next member's key, to its value, and sets `*column`;
  // false after the last member. Every key must be in the header.
  bool Next(json::MemberReader* m, size_t* column);

 private:
  // Moves `m` past the next key when it is the key of `column`; false,
  // `m` unmoved, otherwise.
  bool NextKeyIs(json::MemberReader* m, size_t column) const;

  // A key's token as a row writes it plainly ("key":), padded with NULs to
  // at least 16 bytes for a vector compare.
  struct KeyToken {
    std::string text;
    size_t size = 0;  // 0: the key holds a quote or backslash, and is read
  };

  const Header& header_;
  std::vector<KeyToken> tokens_;  // per column
  std::vector<size_t> columns_;   // the column of each member of the previous row
  size_t position_ = 0;           // of the next member in its row
};

// Both run for every member of every row: inline, so that the writers'
// loops inline them.
inline bool MemberColumns::Next(json::MemberReader* m, size_t* column) {
  const size_t position = position_++;
  if (position < columns_.size() && NextKeyIs(m, columns_[position])) {
    *column = columns_[position];
    return true;
  }
  if (!m->NextKey()) return false;
  *column = header_.column.at(m->key());
  if (position < columns_.size()) {
    columns_[position] = *column;
  } else {
    columns_.push_back(*column);
  }
  return true;
}

inline bool MemberColumns::NextKeyIs(json::MemberReader* m, size_t column) const {
  const KeyToken& token = tokens_[column];
  if (token.size == 0) return false;
  const std::string_view rest = m->rest();
  const size_t at = !rest.empty() && rest[0] == ',' ? 1 : 0;
  // The token must be followed by the value itself; around white space, the
  // reader matches.
  if (rest.size() < at + token.size + 1 ||
      static_cast<unsigned char>(rest[at + token.size]) <= ' ') {
    return m->NextKeyIs(header_.keys[column]);
  }
#if defined(__SSE2__)
  if (token.size <= 16 && rest.size() >= at + 16) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest.data() + at));
    const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(token.text.data()));
    const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, want)));
    const unsigned needed = (1u << token.size) - 1;
    if ((same & needed) != needed) return m->NextKeyIs(header_.keys[column]);
    m->Skip(at + token.size);
    return true;
  }
#endif
  if (std::memcmp(rest.data() + at, token.text.data(), token.size) != 0) {
    return m->NextKeyIs(header_.keys[column]);
  }
  m->Skip(at + token.size);
  return true;
}

}  // namespace sdk

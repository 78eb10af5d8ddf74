// Which header column each member of a row stands under.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/json.h"
#include "sdk/header.h"
#include "sdk/row_key_matcher.h"

namespace sdk {

// Walks the members of rows and names the column of each: a member is first
// matched, in the text itself, against the previous row's key at the same
// place (RowKeyMatcher); the key is read and the header's table asked only
// when that fails. One row at a time, one thread.
class MemberColumns {
 public:
  explicit MemberColumns(const Header& header);

  // Starts on the members of a new row.
  void StartRow() { keys_.StartRow(); }
  // Moves `m` past the next member's key, to its value, and sets `*column`;
  // false after the last member. A member whose key is not in the header
  // (a header of listed columns) is passed over, value and all.
  bool Next(json::MemberReader* m, size_t* column);

 private:
  // Moves `m` past the next key when it is the key of `column`; false,
  // `m` unmoved, otherwise.
  bool NextKeyIs(json::MemberReader* m, size_t column) const;

  const Header& header_;
  // By column; a column's token is its key as a row writes it plainly
  // ("key":), none for a key that holds a quote or backslash.
  RowKeyMatcher keys_;
};

// Both run for every member of every row: inline, so that the writers'
// loops inline them.
inline bool MemberColumns::Next(json::MemberReader* m, size_t* column) {
  const size_t previous = keys_.Previous();
  if (previous != RowKeyMatcher::kNone && NextKeyIs(m, previous)) {
    keys_.Same();
    *column = previous;
    return true;
  }
  for (;;) {
    if (!m->NextKey()) return false;
    if (const auto at = header_.column.find(m->key()); at != header_.column.end()) {
      *column = at->second;
      keys_.Set(*column);
      return true;
    }
    keys_.Set(RowKeyMatcher::kNone);  // never matched at this place
    m->Skip(json::ValueLength(m->rest()));
  }
}

inline bool MemberColumns::NextKeyIs(json::MemberReader* m, size_t column) const {
  const size_t size = keys_.TokenSize(column);
  if (size == 0) return false;
  const std::string_view rest = m->rest();
  const size_t at = !rest.empty() && rest[0] == ',' ? 1 : 0;
  // The token must be followed by the value itself; around white space, the
  // reader matches.
  if (rest.size() < at + size + 1 || static_cast<unsigned char>(rest[at + size]) <= ' ' ||
      !keys_.StartsWith(rest.substr(at), column)) {
    return m->NextKeyIs(header_.keys[column]);
  }
  m->Skip(at + size);
  return true;
}

}  // namespace sdk

// Rows of a gateway repeat the same keys in the same order, so each member of
// a row is first matched, in the text itself, against the key the previous
// row had at the same place; only where that fails is the key read and looked
// up. Both the page's row index and the table writers' column finder work so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sdk {

// The keys of the previous row, place by place. A key is known by a number
// the caller chooses (a column, say) and matched by its token: the bytes a
// member with that key starts with. One row at a time, one thread.
class RowKeyMatcher {
 public:
  static constexpr size_t kNone = SIZE_MAX;

  // Gives key `id` the token it is matched by; empty: it is never matched.
  void SetToken(size_t id, std::string_view token);
  // The length of the token of key `id`, which SetToken gave one (0: empty).
  size_t TokenSize(size_t id) const { return tokens_[id].size(); }

  // Starts on the members of a new row.
  void StartRow() { place_ = 0; }
  // The key the previous row had at the next place; kNone for none.
  size_t Previous() const { return place_ < previous_.size() ? previous_[place_] : kNone; }
  // Whether `text` starts with the token of key `id`.
  bool StartsWith(std::string_view text, size_t id) const;
  // The member at the next place has the previous row's key there.
  void Same() { ++place_; }
  // The member at the next place has key `id`: the next row is matched
  // against it there (kNone: against none).
  void Set(size_t id) {
    if (place_ < previous_.size()) {
      previous_[place_] = id;
    } else {
      previous_.push_back(id);
    }
    ++place_;
  }

 private:
  std::vector<std::string> tokens_;  // by key
  std::vector<size_t> previous_;  // the key at each place of the previous row
  size_t place_ = 0;              // of the next member in its row
};

inline void RowKeyMatcher::SetToken(size_t id, std::string_view token) {
  if (id >= tokens_.size()) tokens_.resize(id + 1);
  tokens_[id].assign(token);
}

// Runs for every member of every row: inline, so that the callers' loops
// inline it.
inline bool RowKeyMatcher::StartsWith(std::string_view text, size_t id) const {
  const std::string& token = tokens_[id];
  return !token.empty() && text.starts_with(token);
}

}  // namespace sdk

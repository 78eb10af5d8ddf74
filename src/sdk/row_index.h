// Where a page's rows stand in its text, and what the table writers need to
// know of them before writing, found while the page's text is checked: the
// validator's pass over the page is the only read of its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/json.h"
#include "platform/status.h"
#include "sdk/row_key_matcher.h"

namespace sdk {

// Where a row stands in its page's text: offset and length.
struct RowSpan {
  uint32_t offset;
  uint32_t length;
};

struct RowIndex {
  std::vector<RowSpan> rows;
  std::vector<std::string> keys;  // every key of the page's object rows, once each
  int64_t bad_row = -1;           // the first row that is neither an object nor null
  json::Kind bad_kind = json::Kind::kNull;
};

// Builds the RowIndex of the rows array that json::Validate or
// json::ValidateObject tells it of (see json::ArrayListener) while checking
// the text, in the same pass. One builder serves one text, whose array is
// under 4 GiB.
class RowIndexBuilder final : public json::ArrayListener {
 public:
  // `path`: the keys that lead to the rows array (json::ArrayListener); it
  // must outlive the builder.
  explicit RowIndexBuilder(std::span<const std::string_view> path) : ArrayListener(path) {}

  // Whether a rows array was met, and where its opening bracket stands.
  bool found() const { return found_; }
  size_t begin() const { return begin_; }

  // Hands over the index, its row offsets counted in a text where the
  // array's opening bracket stands at `array_offset`, and sets `*length` to
  // the length of the array's text. Every number in the rows must fit a
  // double, else the mismatch error for the first one that does not
  // ("DataResult.rows", "float64").
  base::Status Take(size_t array_offset, RowIndex* index, size_t* length);

 private:
  void ArrayBegins(size_t offset) override;
  size_t KnownKey(std::string_view rest) override;
  void ElementKey(std::string_view token) override;
  void NumberToCheck(std::string_view literal) override;
  void Element(size_t offset, std::string_view element) override;
  void ArrayEnds(size_t length) override;

  bool found_ = false;
  size_t begin_ = 0;
  size_t length_ = 0;
  RowIndex index_;                 // row offsets counted from begin_
  std::string_view bad_number_;    // the first number that does not fit a double
  RowKeyMatcher matcher_;          // by the key tokens' numbers in tokens_
  std::unordered_map<std::string_view, size_t> tokens_;  // views into the text
  std::unordered_set<std::string> keys_;
  std::string scratch_;
};

}  // namespace sdk

// All rows of an interface, held compactly: each page's raw `data` text plus
// the offset and length of every row inside it, and the keys its rows use.
// Rows are re-read from that text when the table is written, so no tree of
// values is ever built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/status.h"

namespace sdk {

struct RowSpan {
  uint32_t offset;
  uint32_t length;
};

// One page as received: its text, where its rows stand in it, and what the
// table writers need to know of them before writing.
struct PageRows {
  std::string text;
  std::vector<RowSpan> rows;
  std::vector<std::string> keys;  // every key of the page's object rows, once each
  int64_t bad_row = -1;           // the first row that is neither an object nor null
  json::Kind bad_kind = json::Kind::kNull;
};

// Reads the `rows` array at the start of `array` (validated JSON text inside
// the page text that starts at `base`) in one pass: records every row, as
// offsets from `base`, in `page->rows`, collects
// the keys of object rows in `page->keys` and notes the first row that is
// neither an object nor null. Every number must fit a double, else the
// mismatch error for the first one that does not ("DataResult.rows",
// "float64"). Sets `*length` to the length of the array's text.
Status IndexRows(std::string_view array, const char* base, PageRows* page, size_t* length);

class RowList {
 public:
  void Append(PageRows page) {
    count_ += static_cast<int64_t>(page.rows.size());
    // Trimming copies the text, so it is done only where it frees much: a
    // large page cut down to its `data` member has a few bytes to spare, and
    // copying it would hold it twice.
    if (page.text.capacity() - page.text.size() > page.text.size() / 8) page.text.shrink_to_fit();
    page.rows.shrink_to_fit();
    pages_.push_back(std::move(page));
  }

  int64_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const std::vector<PageRows>& pages() const { return pages_; }

  // Calls f(row) for every row in order; `row` is the row's raw JSON text.
  template <typename F>
  void ForEach(F&& f) const {
    for (const PageRows& page : pages_) {
      const std::string_view text = page.text;
      for (const RowSpan& span : page.rows) f(text.substr(span.offset, span.length));
    }
  }

 private:
  std::vector<PageRows> pages_;
  int64_t count_ = 0;
};

}  // namespace sdk

// All rows of an interface, held compactly: each page's raw `data` text plus
// the offset and length of every row inside it. Rows are re-read from that
// text when the table is written, so no tree of values is ever built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sdk {

struct RowSpan {
  uint32_t offset;
  uint32_t length;
};

// One page as received: its text and where its rows stand in it.
struct PageRows {
  std::string text;
  std::vector<RowSpan> rows;
};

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

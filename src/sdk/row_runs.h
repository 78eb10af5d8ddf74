// Rows are written in runs: consecutive rows of one page holding about a
// fixed amount of row text (the table's kRunInput). Both the writing after
// the fetch and the write-ahead cut runs here.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "sdk/row_list.h"

namespace sdk {

// The end of the run that starts at row `first`: rows are added until they
// hold `run_input` bytes of row text or the page ends; a run holds one row at
// least, `first` itself when it is the end of the page.
inline size_t RunEnd(std::span<const RowSpan> rows, size_t first, size_t run_input) {
  if (first >= rows.size()) return first;
  size_t end = first;
  for (size_t bytes = 0; end == first || (end < rows.size() && bytes < run_input); ++end) {
    bytes += rows[end].length;
  }
  return end;
}

// Calls f(page, runRows) for each run of the rows from row `first_row`
// of page `first_page` on, in order, until f returns false. A page kept on
// disk leaves the resident set once its runs are done (ReleaseRead).
template <typename F>
void ForEachRun(const RowList& rows, size_t first_page, size_t first_row, size_t run_input,
                F&& f) {
  for (size_t p = first_page; p < rows.pages().size(); ++p) {
    const KeptPage& page = rows.pages()[p];
    const std::span<const RowSpan> spans(page.rows);
    for (size_t row = p == first_page ? first_row : 0; row < spans.size();) {
      const size_t end = RunEnd(spans, row, run_input);
      if (!f(page, spans.subspan(row, end - row))) return;
      row = end;
    }
    ReleaseRead(page);
  }
}

}  // namespace sdk

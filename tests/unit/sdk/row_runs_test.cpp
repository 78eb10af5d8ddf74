// Cutting rows into runs: every row lands in exactly one run, in order, runs
// stay within a page, and a resumed write starts at the row it was given.
#include "sdk/row_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sdk/api.h"

namespace {

// Checks how rows are grouped into runs by text length, first one boundary at a time with RunEnd,
// then over a whole list with ForEachRun. Spans lays lengths end to end with no text behind them,
// which is enough for RunEnd; Pages decodes real JSON, because the callback reads the ids back out
// of the page text.
std::vector<sdk::RowSpan> Spans(const std::vector<uint32_t>& lengths) {
  std::vector<sdk::RowSpan> spans;
  uint32_t offset = 0;
  for (const uint32_t length : lengths) {
    spans.push_back({offset, length});
    offset += length;
  }
  return spans;
}

TEST(RowRunsTest, RunEndTakesRowsUntilTheRunHoldsItsText) {
  const struct {
    const char* name;
    std::vector<uint32_t> lengths;
    // end is one past the run's last row: from first 0 with run_input 15, two rows of 10 make 20,
    // which reaches 15, so end is 2.
    size_t first, run_input, end;
  } cases[] = {
      {"the row that reaches the size ends the run", {10, 10, 10}, 0, 15, 2},
      {"exactly the size", {10, 10, 10}, 0, 20, 2},
      {"the page ends first", {10, 10, 10}, 0, 1000, 3},
      {"from a later row", {10, 10, 10}, 1, 15, 3},
      {"a row longer than the size is a run alone", {100, 1}, 0, 10, 1},
      {"a size of 0 still takes a row", {10, 10}, 0, 0, 1},
      {"at the end of the page", {10, 10}, 2, 15, 2},
      {"an empty page", {}, 0, 15, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sdk::RunEnd(Spans(c.lengths), c.first, c.run_input), c.end);
  }
}

// Pages of rows `{"i":N}` (7 or 8 bytes each), `counts[p]` rows on page p.
sdk::RowList Pages(const std::vector<int>& counts) {
  sdk::RowList rows;
  int id = 0;
  for (const int count : counts) {
    std::string array = "[";
    for (int r = 0; r < count; ++r, ++id) {
      if (r > 0) array += ',';
      array.append("{\"i\":").append(std::to_string(id)).append("}");
    }
    sdk::DataResult page;
    // EXPECT rather than ASSERT, which needs a function returning void.
    EXPECT_TRUE(sdk::decodeDataResult("{\"rows\":" + array + "]}", &page).ok());
    rows.Append(std::move(page.Rows));
  }
  return rows;
}

TEST(RowRunsTest, ForEachRunCoversTheRowsFromWhereItStarts) {
  // Each row is 7 bytes, so a run_input of 14 means two rows. The empty middle page must yield no
  // run.
  const sdk::RowList rows = Pages({5, 0, 3});  // ids 0-4, then 5-7
  const struct {
    const char* name;
    size_t first_page, first_row, run_input, stop_after;
    std::vector<std::vector<int>> runs;  // the ids in each run
  } cases[] = {
      {"two rows a run, within each page", 0, 0, 14, 99, {{0, 1}, {2, 3}, {4}, {5, 6}, {7}}},
      {"from the middle of a page", 0, 3, 14, 99, {{3, 4}, {5, 6}, {7}}},
      {"from the empty page", 1, 0, 1000, 99, {{5, 6, 7}}},
      {"from the end of a page", 0, 5, 1000, 99, {{5, 6, 7}}},
      {"from past the last page", 3, 0, 14, 99, {}},
      {"stopped by the callee", 0, 0, 14, 2, {{0, 1}, {2, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<int>> runs;
    sdk::ForEachRun(rows, c.first_page, c.first_row, c.run_input,
                    [&](const sdk::KeptPage& page, std::span<const sdk::RowSpan> run) {
                      std::vector<int>& ids = runs.emplace_back();
                      for (const sdk::RowSpan& span : run) {
                        const std::string_view row = page.text.substr(span.offset, span.length);
                        // Skips the five bytes before the number and drops the closing brace,
                        // leaving one digit of a 7-byte row.
                        ids.push_back(std::stoi(std::string(row.substr(5, row.size() - 6))));
                      }
                      // Returning false ends the walk: with stop_after 2, the second run makes 2 <
                      // 2 false. 99 is more runs than any case has.
                      return runs.size() < c.stop_after;
                    });
    EXPECT_EQ(runs, c.runs);
  }
}

}  // namespace

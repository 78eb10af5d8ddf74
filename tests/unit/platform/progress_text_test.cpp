/*
 * Checks the one-line progress text, the tracker that decides whether a gateway's row total can be
 * used, and the small number formatters. Hand-built moments go through a formatter that is called
 * with nothing but the moment and a width, so no terminal, clock or transfer is needed. The tables
 * compare whole strings, so a change in wording, separator or rounding shows up here. The total
 * tracker keeps state between calls, so its pages are fed in order to a fresh object for each
 * case.
 */
#include "platform/progress_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Columns on the terminal: "·" is two bytes and one column.
size_t Columns(const std::string& text) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "·" (C2 B7) counts once,
  // for its lead byte.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Page 67 of a table of 200,000 rows in pages of 2,000, 24 s after page 1.
progress::Moment Fetching() {
  // The expected figures follow from these: 134,000 of 200,000 rows is 67 % (67 of 101 pages would
  // be 66 %), 32.3 MiB in 24 s is 1.3 MiB/s, and the 66,000 rows left take about 12 s at that
  // pace.
  progress::Moment m;
  m.page = 67;
  m.pages_total = 101;
  m.rows = 134000;
  m.rows_total = 200000;
  m.pages_received = 67;
  m.bytes = 33869005;  // 32.3 MiB
  m.seconds = 24;
  return m;
}

// Zero stands for an unknown total; the percentage and the time left then disappear along with the
// "of" parts.
progress::Moment WithoutTotal() {
  progress::Moment m = Fetching();
  m.pages_total = m.rows_total = 0;
  return m;
}

// Page 0 means the wait is for the token request, not for a page.
progress::Moment Waiting(int64_t page) {
  progress::Moment m = Fetching();
  m.wait_page = page;
  m.wait_seconds = 2;
  return m;
}

progress::Moment ToDisk(progress::Moment m) {
  m.to_disk = true;
  return m;
}

// Width 0 means no limit. Parts dropped early can return once a larger one goes: with "134,000
// rows" but no byte count the line takes exactly 60 columns, so at 59 the rows go, and the byte
// count fits again at 57.
TEST(ProgressText, FitsTheWidthDroppingTheLeastImportantFirst) {
  const struct {
    const char* name;
    progress::Moment moment;
    size_t width;
    std::string text;
  } cases[] = {
      {"total, no limit", Fetching(), 0,
       "page 67 of 101 · 134,000 of 200,000 rows · 67 % · 32.3 MiB at 1.3 MiB/s · 0:12 left"},
      {"total, 120 columns", Fetching(), 119,
       "page 67 of 101 · 134,000 of 200,000 rows · 67 % · 32.3 MiB at 1.3 MiB/s · 0:12 left"},
      {"total, one column short: the bytes go first", Fetching(), 81,
       "page 67 of 101 · 134,000 of 200,000 rows · 67 % · 1.3 MiB/s · 0:12 left"},
      {"total, the rows lose their total before they go", Fetching(), 60,
       "page 67 of 101 · 134,000 rows · 67 % · 1.3 MiB/s · 0:12 left"},
      {"total, 60 columns: the rows go, the bytes stay where they fit", Fetching(), 59,
       "page 67 of 101 · 67 % · 32.3 MiB at 1.3 MiB/s · 0:12 left"},
      {"total, the bytes go before the rate", Fetching(), 45,
       "page 67 of 101 · 67 % · 1.3 MiB/s · 0:12 left"},
      {"total, 40 columns: the rate goes before the time left", Fetching(), 39,
       "page 67 of 101 · 67 % · 0:12 left"},
      {"total, the time left goes before the percentage", Fetching(), 22,
       "page 67 of 101 · 67 %"},
      {"total, the page alone", Fetching(), 15, "page 67 of 101"},
      {"total, the page stays even where it does not fit", Fetching(), 8, "page 67 of 101"},

      {"no total, no limit", WithoutTotal(), 0, "page 67 · 134,000 rows · 32.3 MiB at 1.3 MiB/s"},
      {"no total, 60 columns", WithoutTotal(), 59,
       "page 67 · 134,000 rows · 32.3 MiB at 1.3 MiB/s"},
      {"no total, 40 columns: the bytes go first", WithoutTotal(), 39,
       "page 67 · 134,000 rows · 1.3 MiB/s"},
      {"no total, the rows go before the rate", WithoutTotal(), 25, "page 67 · 1.3 MiB/s"},

      {"a retry's wait stands for the rate", Waiting(67), 119,
       "page 67 of 101 · 134,000 of 200,000 rows · 67 % · 32.3 MiB · waiting 2 s to retry page 67 · "
       "0:12 left"},
      {"a wait for the token", Waiting(0), 0,
       "page 67 of 101 · 134,000 of 200,000 rows · 67 % · 32.3 MiB · waiting 2 s to retry the "
       "token request · 0:12 left"},
      {"a wait at 60 columns", Waiting(67), 59,
       "page 67 of 101 · 67 % · waiting 2 s to retry page 67"},
      {"a wait at 40 columns takes its short form", Waiting(67), 39,
       "page 67 of 101 · 67 % · retry in 2 s"},

      {"to disk", ToDisk(Fetching()), 119,
       "page 67 of 101 · 134,000 of 200,000 rows · 67 % · 32.3 MiB at 1.3 MiB/s · 0:12 left · "
       "to disk"},
      {"to disk at 60 columns goes before the bytes", ToDisk(Fetching()), 59,
       "page 67 of 101 · 67 % · 1.3 MiB/s · 0:12 left · to disk"},
      {"to disk goes before the rows without a total", ToDisk(WithoutTotal()), 39,
       "page 67 · 134,000 rows · 1.3 MiB/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = progress::ProgressText(c.moment, c.width);
    EXPECT_EQ(text, c.text);
    // Leaves out width 0, which sets no limit, and width 8, where the 14 columns of "page 67 of
    // 101" are kept although they overflow.
    if (c.width >= 15) {
      EXPECT_LE(Columns(text), c.width);
    }
  }
}

// Counters left at zero are omitted rather than shown as "0 rows" or a rate of nothing.
TEST(ProgressText, ShowsOnlyWhatIsKnown) {
  progress::Moment first;
  first.page = 1;
  progress::Moment last = Fetching();  // the page after the last one, that ends the table
  last.page = 102;
  last.rows = 200000;
  progress::Moment writing;
  writing.writing = true;
  writing.written = 134000;
  writing.write_total = 200000;
  // With a total of zero there is no "of" part and no percentage, which would be 0 / 0.
  progress::Moment nothing_to_write;
  nothing_to_write.writing = true;
  const struct {
    const char* name;
    progress::Moment moment;
    std::string text;
  } cases[] = {
      {"before the first page", first, "page 1"},
      {"past the pages total, all rows in: no time left", last,
       "page 102 · 200,000 of 200,000 rows · 100 % · 32.3 MiB at 1.3 MiB/s"},
      {"writing", writing, "writing row 134,000 of 200,000 · 67 %"},
      {"writing no rows", nothing_to_write, "writing row 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(progress::ProgressText(c.moment, 0), c.text);
  }
}

// The page count rounds up: 250 rows in pages of 100 make 3. It follows the length of the pages
// received, so pages of 40 make 7, yet a short last page of 50 leaves it at 3. One disagreeing
// total spoils the result for good, even if later pages return to the first value.
TEST(GatewayTotal, UsableOnlyWhileEveryPageAgreesAndTheRowsStayWithin) {
  struct Page {
    int64_t rows, total_num;
  };
  const struct {
    const char* name;
    int64_t page_size;
    std::vector<Page> pages;
    int64_t rows_total, pages_total;  // after the last page
  } cases[] = {
      {"every page says the same", 100, {{100, 250}, {100, 250}, {50, 250}, {0, 250}}, 250, 3},
      {"a total that fills its last page", 100, {{100, 300}, {100, 300}}, 300, 3},
      {"no total", 100, {{100, 0}, {100, 0}}, 0, 0},
      {"a total of one page", 100, {{100, 100}}, 0, 0},
      {"a negative total", 100, {{100, -5}}, 0, 0},
      {"a later page says another total", 100, {{100, 250}, {100, 260}}, 0, 0},
      {"and back again: still unusable", 100, {{100, 250}, {100, 260}, {50, 250}}, 0, 0},
      {"more rows than the total", 100, {{100, 150}, {100, 150}}, 0, 0},
      {"shorter pages than asked: the gateway's own length", 100, {{40, 250}, {40, 250}}, 250,
       7},
      {"pages of no page size", 0, {{100, 250}}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    progress::GatewayTotal total;
    for (const Page& page : c.pages) total.Page(page.rows, page.total_num, c.page_size);
    EXPECT_EQ(total.rows_total(), c.rows_total);
    EXPECT_EQ(total.pages_total(), c.pages_total);
  }
}

// Units are binary (1536 / 1024 = 1.5), and hours appear only when there are some: 3723 = 3600 + 2
// × 60 + 3, with the minutes then padded to two digits.
TEST(ProgressText, Numbers) {
  EXPECT_EQ(progress::Thousands(0), "0");
  EXPECT_EQ(progress::Thousands(999), "999");
  EXPECT_EQ(progress::Thousands(1000), "1,000");
  EXPECT_EQ(progress::Thousands(1234567), "1,234,567");
  EXPECT_EQ(progress::Bytes(512), "512 B");
  EXPECT_EQ(progress::Bytes(1536), "1.5 KiB");
  EXPECT_EQ(progress::Duration(0), "0:00");
  EXPECT_EQ(progress::Duration(75), "1:15");
  EXPECT_EQ(progress::Duration(3723), "1:02:03");
}

}  // namespace

// The text of the progress line (platform/progress) for one moment of a job,
// made to fit the terminal's width, and the gateway's total that it shows.
// ProgressText is a pure function, for any thread; a GatewayTotal belongs to
// the thread that feeds it.
//
// Fetching, with the gateway's total usable:
//   page 67 of 101 · 134,000 of 200,000 rows · 67 % · 32.3 MiB at 77.5 MiB/s · 0:12 left
// and without it:
//   page 67 · 134,000 rows · 32.3 MiB at 77.5 MiB/s
// While a retry waits, "waiting 2 s to retry page 67" stands where the rate
// was; once pages go to a temporary file, "to disk" ends the line. Writing:
//   writing row 134,000 of 200,000 · 67 %
//
// When the whole line is wider than `width`, parts are taken by importance,
// each in the longest of its forms that still fits beside those already
// taken, and shown in the order above. From most to least important: the
// page (or the row being written), the retry's wait ("retry in 2 s" when the
// long form does not fit), the percentage, the time left, the rate, the rows
// ("134,000 rows" when the total does not fit), "to disk", and last the bytes
// received. A page part wider than `width` is cut by the printer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace progress {

struct Moment {
  bool writing = false;
  // Fetching: the page asked for last, and the total of pages (0: unknown).
  int64_t page = 0, pages_total = 0;
  // Rows received and the gateway's total of rows (0: unknown).
  int64_t rows = 0, rows_total = 0;
  int64_t pages_received = 0, bytes = 0;
  double seconds = 0;  // since page 1 was asked for
  int64_t wait_page = -1, wait_seconds = 0;  // a retry's wait; page 0: the token request
  bool to_disk = false;
  // Writing: rows written of `write_total`.
  int64_t written = 0, write_total = 0;
};

// The gateway's total of rows, page by page: that of page 1, usable while it
// is larger than one page, every page repeats it and the rows do not pass
// it; once unusable it stays so for the run.
class GatewayTotal {
 public:
  // A page of `rows` rows, asked for with `pageSize` rows a page, that said
  // the table holds `totalNum`.
  void Page(int64_t rows, int64_t totalNum, int64_t pageSize);
  // 0 while unusable. The pages total counts pages of the length page 1 had
  // when that is shorter than asked for: the gateway's own page length.
  int64_t rows_total() const { return usable_ ? total_ : 0; }
  int64_t pages_total() const { return usable_ ? pages_ : 0; }

 private:
  int64_t pages_seen_ = 0, rows_ = 0, total_ = 0, pages_ = 0;
  bool usable_ = false;
};

// The line for `moment` in at most `width` columns (0: no limit).
std::string ProgressText(const Moment& moment, size_t width);

// "134,000".
std::string Thousands(int64_t n);
// "32.3 MiB", "512 B".
std::string Bytes(int64_t n);
// "0:12", "1:02:03".
std::string Duration(int64_t seconds);

}  // namespace progress

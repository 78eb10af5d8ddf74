/*
 * Turns the job's events into redraws of one status line. The event functions do nothing until
 * Start has switched the line on; then they update the shared `line`, and those that call Draw put
 * it on screen. Draw limits itself by time, works out the elapsed seconds and hands the fitted
 * text to the printer.
 */
#include "platform/progress.h"

#include <chrono>
#include <string>

#include "platform/line_printer.h"
#include "platform/progress_text.h"

namespace progress {

namespace {

using Clock = std::chrono::steady_clock;

base::Clock* timeSource = &base::RealClock();

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int64_t kRowsPerCheck = 1024;  // rows written between looks at the clock

struct Line {
  bool enabled = false;
  bool drawn = false;  // drawn at least once: later draws wait for kRedrawInterval
  Clock::time_point started;
  Clock::time_point last_draw;
  Moment now;
  GatewayTotal total;
};

Line line;

void Draw() {
  const Clock::time_point now = timeSource->SteadyNow();
  // A draw that comes too early is dropped, not postponed: the new values stay in `line.now` and
  // show at the next draw that passes.
  if (line.drawn && now - line.last_draw < kRedrawInterval) return;
  line.drawn = true;
  line.last_draw = now;
  line.now.seconds = std::chrono::duration<double>(now - line.started).count();
  const int columns = console::Printer().StatusColumns();
  // The last column stays free: a line that reaches it would wrap on some terminals.
  console::Printer().ShowStatus(ProgressText(line.now, columns > 1 ? static_cast<size_t>(columns - 1) : 0));
}

}  // namespace

void Start(base::Clock* source) {
  timeSource = source;
  line.enabled = console::StartStatusLine();
}

bool Shown() { return line.enabled; }

void PageRequested(int64_t pageNum) {
  if (!line.enabled) return;
  if (pageNum == 1) line.started = timeSource->SteadyNow();
  line.now.page = pageNum;
  // -1 means no wait, because 0 already stands for the token request.
  line.now.wait_page = -1;
  Draw();
}

void RetryWaiting(int64_t pageNum, int64_t seconds) {
  if (!line.enabled) return;
  line.now.wait_page = pageNum;
  line.now.wait_seconds = seconds;
  line.drawn = false;  // shown at once
  Draw();
}

void PagesToDisk() {
  if (!line.enabled) return;
  line.now.to_disk = true;
}

void PageReceived(int64_t rows, int64_t bytes, int64_t totalNum, int64_t pageSize) {
  if (!line.enabled) return;
  Moment& m = line.now;
  ++m.pages_received;
  m.rows += rows;
  m.bytes += bytes;
  line.total.Page(rows, totalNum, pageSize);
  m.rows_total = line.total.rows_total();
  m.pages_total = line.total.pages_total();
  Draw();
}

void Writing(int64_t totalRows) {
  if (!line.enabled) return;
  line.now.writing = true;
  line.now.write_total = totalRows;
  line.now.written = 0;
  Draw();
}

void RowsWritten(int64_t rows) {
  if (!line.enabled) return;
  const int64_t before = line.now.written;
  line.now.written += rows;
  // Draws only when the count crosses a multiple of kRowsPerCheck: going from 1000 to 1100 does (0
  // to 1), from 1100 to 1200 does not.
  if (line.now.written / kRowsPerCheck != before / kRowsPerCheck) Draw();
}

}  // namespace progress

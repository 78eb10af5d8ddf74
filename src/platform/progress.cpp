#include "platform/progress.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>

#include "platform/line_printer.h"

namespace progress {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int64_t kRowsPerCheck = 1024;  // rows written between looks at the clock

struct Line {
  bool enabled = false;
  bool drawn = false;  // drawn at least once: later draws wait for kRedrawInterval
  Clock::time_point started;
  Clock::time_point last_draw;
  bool writing = false;
  int64_t page = 0;  // the page asked for last
  int64_t wait_page = -1, wait_seconds = 0;  // a retry's wait, until the next request
  bool to_disk = false;
  int64_t pages = 0, rows = 0, bytes = 0;
  int64_t written = 0, total = 0;
};

Line line;

std::string Bytes(int64_t n) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(n);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string Text(Clock::time_point now) {
  std::string text;
  if (line.writing) {
    text = "writing row ";
    text += std::to_string(line.written) + " of " + std::to_string(line.total);
  } else {
    text = "fetching page ";
    text += std::to_string(line.page);
  }
  text += " (" + std::to_string(line.pages) + " pages, " + std::to_string(line.rows) +
          " rows, " + Bytes(line.bytes) + " received";
  if (line.to_disk) text += ", to disk";
  const double seconds = std::chrono::duration<double>(now - line.started).count();
  if (!line.writing && line.wait_page >= 0) {
    text += ", waiting " + std::to_string(line.wait_seconds) + " s to retry " +
            (line.wait_page == 0 ? std::string("the token request")
                                 : "page " + std::to_string(line.wait_page));
  } else if (!line.writing && line.bytes > 0 && seconds > 0) {
    text += ", " + Bytes(static_cast<int64_t>(static_cast<double>(line.bytes) / seconds)) + "/s";
  }
  return text + ")";
}

void Draw() {
  const Clock::time_point now = Clock::now();
  if (line.drawn && now - line.last_draw < kRedrawInterval) return;
  line.drawn = true;
  line.last_draw = now;
  console::ShowStatus(Text(now));
}

}  // namespace

void Start() { line.enabled = console::StartStatusLine(); }

void PageRequested(int64_t pageNum) {
  if (!line.enabled) return;
  if (pageNum == 1) line.started = Clock::now();
  line.page = pageNum;
  line.wait_page = -1;
  Draw();
}

void RetryWaiting(int64_t pageNum, int64_t seconds) {
  if (!line.enabled) return;
  line.wait_page = pageNum;
  line.wait_seconds = seconds;
  line.drawn = false;  // shown at once
  Draw();
}

void PagesToDisk() {
  if (!line.enabled) return;
  line.to_disk = true;
}

void PageReceived(int64_t rows, int64_t bytes) {
  if (!line.enabled) return;
  ++line.pages;
  line.rows += rows;
  line.bytes += bytes;
  Draw();
}

void Writing(int64_t totalRows) {
  if (!line.enabled) return;
  line.writing = true;
  line.total = totalRows;
  line.written = 0;
  Draw();
}

void RowsWritten(int64_t rows) {
  if (!line.enabled) return;
  const int64_t before = line.written;
  line.written += rows;
  if (line.written / kRowsPerCheck != before / kRowsPerCheck) Draw();
}

}  // namespace progress

/*
 * Composes the progress line from optional parts and shortens it to a given width. ProgressText
 * lists the parts in display order, Fit chooses a form for each by importance, and Join puts the
 * chosen ones together. GatewayTotal decides beforehand whether the announced total can be relied
 * on; its zeros make ProgressText leave out totals, percentage and time left.
 */
#include "platform/progress_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

namespace progress {

namespace {

constexpr std::string_view kSeparator = " · ";
constexpr std::string_view kAt = " at ";  // between the bytes received and the rate
constexpr double kMostSecondsLeft = 100 * 3600;  // an estimate beyond this says nothing

// The parts of the line, from the most important: the last to go.
enum Importance { kPage, kWait, kPercent, kLeft, kRate, kRows, kToDisk, kBytes };

// One part of the line: its forms, longest first, and its importance.
struct Part {
  std::vector<std::string> forms;
  Importance importance = kPage;
  bool after_bytes = false;  // the rate: joined to the bytes received with " at "
  int chosen = -1;  // the form shown, -1 for none
};

// Columns on a terminal: every character here is one column wide.
size_t Columns(std::string_view text) {
  size_t n = 0;
  // Skips UTF-8 continuation bytes (10xxxxxx), so the separator " · " counts as 3 columns although
  // it takes 4 bytes.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string Join(const std::vector<Part>& parts) {
  std::string text;
  const Part* previous = nullptr;
  for (const Part& part : parts) {
    if (part.chosen < 0) continue;
    if (previous != nullptr) {
      // The rate follows the bytes part directly in the vector, so the neighbour test tells
      // whether the bytes are shown. If they were dropped, the rate gets the ordinary separator.
      text += part.after_bytes && previous == &part - 1 ? kAt : kSeparator;
    }
    text += part.forms[static_cast<size_t>(part.chosen)];
    previous = &part;
  }
  return text;
}

// Takes the parts by importance, each in its longest form that fits.
std::string Fit(std::vector<Part> parts, size_t width) {
  // Sorting pointers leaves the display order in `parts` alone. They stay valid because the vector
  // does not grow from here on.
  std::vector<Part*> order;
  for (Part& part : parts) order.push_back(&part);
  std::stable_sort(order.begin(), order.end(),
                   [](const Part* a, const Part* b) { return a->importance < b->importance; });
  for (Part* part : order) {
    for (size_t form = 0; form < part->forms.size(); ++form) {
      part->chosen = static_cast<int>(form);
      // Measures the whole line, separators included, with this form added to the parts already
      // taken. A part that fits in no form is left out, and a shorter, less important one may
      // still get in.
      if (width == 0 || Columns(Join(parts)) <= width) break;
      part->chosen = -1;
    }
    if (part == order.front() && part->chosen < 0) part->chosen = 0;  // the printer cuts it
  }
  return Join(parts);
}

// Rounds down, so 199,999 of 200,000 is 99 % and 100 % appears only when all is done. `whole` must
// not be 0; the callers check that.
std::string Percent(int64_t part, int64_t whole) {
  return std::to_string(part * 100 / whole) + " %";
}

}  // namespace

void GatewayTotal::Page(int64_t rows, int64_t totalNum, int64_t pageSize) {
  rows_ += rows;
  if (++pages_seen_ == 1) {
    total_ = totalNum;
    usable_ = pageSize > 0 && totalNum > pageSize;
    // A short first page sets the page length: with 2,000 rows asked for, 1,000 received and a
    // total of 5,500, the count is (5,500 + 999) / 1,000 = 6 pages. An empty first page falls back
    // to `pageSize`.
    const int64_t length = rows > 0 && rows < pageSize ? rows : pageSize;
    pages_ = usable_ ? (totalNum + length - 1) / length : 0;
  } else if (totalNum != total_) {
    usable_ = false;
  }
  // Only page 1 can set `usable_` to true, so a total dropped here or above never comes back.
  if (rows_ > total_) usable_ = false;
}

std::string Thousands(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string text = n < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: for 134000 that is
    // at i = 3.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string Bytes(int64_t n) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(n);
  size_t unit = 0;
  // Stops at the last unit, so larger values stay in TiB.
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string Duration(int64_t seconds) {
  char text[32];
  if (seconds >= 3600) {
    // 3,723 seconds give 1, 62 % 60 = 2 and 3, shown as "1:02:03".
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

std::string ProgressText(const Moment& m, size_t width) {
  if (m.writing) {
    std::vector<Part> parts;
    std::string row = "writing row " + Thousands(m.written);
    if (m.write_total > 0) row += " of " + Thousands(m.write_total);
    parts.push_back({{row}, kPage});
    if (m.write_total > 0) parts.push_back({{Percent(m.written, m.write_total)}, kPercent});
    return Fit(std::move(parts), width);
  }

  const bool total = m.rows_total > 0 && m.rows <= m.rows_total;
  const bool received = m.pages_received > 0;
  std::vector<Part> parts;
  std::string page = "page " + Thousands(m.page);
  // A page number past the computed count drops the "of" instead of showing more than the total.
  if (m.pages_total > 0 && m.page <= m.pages_total) page += " of " + Thousands(m.pages_total);
  parts.push_back({{page}, kPage});
  if (received) {
    if (total) {
      parts.push_back({{Thousands(m.rows) + " of " + Thousands(m.rows_total) + " rows",
                        Thousands(m.rows) + " rows"},
                       kRows});
      parts.push_back({{Percent(m.rows, m.rows_total)}, kPercent});
    } else {
      parts.push_back({{Thousands(m.rows) + " rows"}, kRows});
    }
    parts.push_back({{Bytes(m.bytes)}, kBytes});
  }
  // -1 means no wait, since 0 already stands for the token request.
  if (m.wait_page >= 0) {
    const std::string what =
        m.wait_page == 0 ? "the token request" : "page " + Thousands(m.wait_page);
    const std::string seconds = std::to_string(m.wait_seconds) + " s";
    parts.push_back({{"waiting " + seconds + " to retry " + what, "retry in " + seconds}, kWait});
  } else if (m.bytes > 0 && m.seconds > 0) {
    // The average since page 1 was asked for, not the current speed.
    const auto rate = static_cast<int64_t>(static_cast<double>(m.bytes) / m.seconds);
    parts.push_back({{Bytes(rate) + "/s"}, kRate, /*after_bytes=*/received});
  }
  if (total && m.rows > 0 && m.rows < m.rows_total && m.seconds > 0) {
    // Assumes the remaining rows come at the average pace so far: 66,000 left after 134,000 in 24
    // s gives 11.8 s, rounded up to "0:12 left". Rounding up keeps an unfinished job from showing
    // "0:00".
    const double left =
        static_cast<double>(m.rows_total - m.rows) * m.seconds / static_cast<double>(m.rows);
    if (left < kMostSecondsLeft) {
      parts.push_back({{Duration(static_cast<int64_t>(std::ceil(left))) + " left"}, kLeft});
    }
  }
  if (m.to_disk) parts.push_back({{"to disk"}, kToDisk});
  return Fit(std::move(parts), width);
}

}  // namespace progress

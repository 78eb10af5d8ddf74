#include "platform/line_printer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/interrupt.h"

namespace console {

namespace {

constexpr std::string_view kErase = "\r\x1b[K";  // to column 0, clear to the end of the line

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// The first `columns` characters of UTF-8 `text`.
std::string_view FirstColumns(std::string_view text, size_t columns) {
  // Continuation bytes take no column, so the cut falls only before a lead byte. For "aéb" and 2
  // columns, the bytes of "é" count once and the cut comes at index 3, giving "aé".
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (columns-- == 0) return text.substr(0, i);
  }
  return text;
}


}  // namespace

bool LinePrinter::StartStatusLine() {
  base::MutexLock hold(mutex_);
  if (!enabled_ && isatty(err_)) {
    const char* term = std::getenv("TERM");
    enabled_ = term != nullptr && std::strcmp(term, "dumb") != 0;
  }
  return enabled_;
}

int LinePrinter::StatusColumns() {
  base::MutexLock hold(mutex_);
  winsize size = {};
  return enabled_ && ioctl(err_, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void LinePrinter::ShowStatus(std::string_view text) {
  base::MutexLock hold(mutex_);
  if (!enabled_) return;
  // A line longer than the terminal would wrap, and \r could not take it back.
  winsize size = {};
  if (ioctl(err_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
    text = FirstColumns(text, size.ws_col - 1u);
  }
  std::string line;
  line.reserve(text.size() + 4);
  line.append("\r").append(text).append("\x1b[K");
  std::fflush(out_);  // whatever was printed stays above the line
  showing_ = 1;
  WriteAll(err_, line);
}

void LinePrinter::EraseStatus() {
  if (!showing_) return;
  WriteAll(err_, kErase);
  // Cleared after the write: a signal in between merely erases twice.
  showing_ = 0;
}

void LinePrinter::PrintLine(std::string_view line) {
  base::MutexLock hold(mutex_);
  EraseStatus();
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
}

void LinePrinter::PrintError(std::string_view text) {
  base::MutexLock hold(mutex_);
  EraseStatus();
  // A stream that already failed is not written again: FlushOutput told of it.
  if (!std::ferror(out_)) std::fflush(out_);
  WriteAll(err_, text);
}

bool LinePrinter::FlushOutput(int* error) {
  base::MutexLock hold(mutex_);
  errno = 0;
  const bool flushed = std::fflush(out_) == 0;
  *error = flushed ? 0 : errno;
  return flushed && !std::ferror(out_);
}

// Takes no lock, since the interrupted thread may hold mutex_ and would never release it.
void LinePrinter::EraseOnSignal() {
  if (showing_) {
    ssize_t ignored = ::write(err_, kErase.data(), kErase.size());
    (void)ignored;
    showing_ = 0;
  }
}

LinePrinter& Printer() {
  static LinePrinter* printer = new LinePrinter(stdout, STDERR_FILENO);  // outlives exit()
  return *printer;
}

bool StartStatusLine() {
  static bool registered = false;
  const bool on = Printer().StartStatusLine();
  if (on && !registered) {
    registered = true;
    interrupt::OnSignal([] { Printer().EraseOnSignal(); });
  }
  return on;
}


}  // namespace console

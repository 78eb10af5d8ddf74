// All console output of the program: lines on standard output, texts on
// standard error, and the one status line that redraws itself in place on a
// terminal (platform/progress composes it). Any other output erases a status
// line that shows first, so nothing ever lands after it on the same screen
// line; the next ShowStatus draws it again.
//
// Standard output stays a buffered stdio stream; standard error is written at
// once, after whatever standard output has buffered, so that on one terminal
// or file the texts appear in the order they were printed.
//
// Thread contract: any thread may call these; each call's text comes out
// whole. The erase on SIGINT, SIGTERM and SIGHUP runs in the signal handler.
#pragma once

#include <csignal>
#include <cstdio>
#include <string_view>

#include "platform/mutex.h"

namespace console {

class LinePrinter {
 public:
  // Prints to the stdio stream `out` and the file descriptor `err`.
  LinePrinter(std::FILE* out, int err) : out_(out), err_(err) {}

  // Switches the status line on if `err` is a terminal that can move the
  // cursor (TERM set and not "dumb"); returns whether it is on.
  bool StartStatusLine();
  // The terminal's width in columns, read anew at each call so that the
  // status line follows a resize; 0 while the status line is off or the
  // terminal does not tell.
  int StatusColumns();
  // Shows `text` (UTF-8, one column a character) as the status line, cut to
  // one column less than the terminal's width; does nothing while the status
  // line is off.
  void ShowStatus(std::string_view text);

  // `line` and a newline on `out`.
  void PrintLine(std::string_view line);
  // `text` as it is on `err`.
  void PrintError(std::string_view text);
  // Flushes `out`; false when some output was lost, with the errno of the
  // failed flush in *error (0 when the flush itself reported none).
  bool FlushOutput(int* error);

  // Async-signal-safe: erases the status line if it shows.
  void EraseOnSignal();

 private:
  void EraseStatus() REQUIRES(mutex_);

  std::FILE* const out_;
  const int err_;
  base::Mutex mutex_;  // guards the two streams' writes and enabled_
  bool enabled_ GUARDED_BY(mutex_) = false;
  volatile std::sig_atomic_t showing_ = 0;  // also read by the signal handler
};

// The process's printer, on stdout and standard error.
LinePrinter& Printer();
// Printer().StartStatusLine(), and the status line erased on SIGINT, SIGTERM
// and SIGHUP; call it once at the start of main, after
// interrupt::InstallHandlers.
bool StartStatusLine();

}  // namespace console

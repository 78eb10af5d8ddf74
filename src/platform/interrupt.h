// What the process does when it is interrupted: SIGINT, SIGTERM and SIGHUP run
// the registered cleanups (removing a half-written file, say), then end the
// process the way the signal would have, so the caller still sees 130, 143 or
// 129. SIGPIPE and SIGXFSZ are ignored, so a closed pipe or a file-size limit
// is an ordinary write error. The cleanups run on the thread that installed
// the handlers, so blocking the signals there holds them back.
#pragma once

#include <signal.h>

namespace interrupt {

// Async-signal-safe work to do when SIGINT, SIGTERM or SIGHUP arrives,
// before the signal's default action is taken.
using Cleanup = void (*)();

// Installs the handlers (once, on the main thread at the start of main);
// also ignores SIGPIPE and SIGXFSZ.
void InstallHandlers();

// Registers `fn` for the rest of the process; returns the slot it takes, or
// -1 when all eight are taken (`fn` will not run).
int OnSignal(Cleanup fn);

// For work no handler may do (composing and writing a file): after the
// cleanups, the handler writes the signal's number as one byte to `notify_fd`
// and waits, at most `wait_ms`, for one byte on `done_fd`; only then does the
// signal end the process. A thread of the program reads `notify_fd` and does
// the work. -1 for both ends it.
void HandOffBeforeExit(int notify_fd, int done_fd, int wait_ms);

// Holds SIGINT, SIGTERM and SIGHUP back on this thread while it lives.
class Held {
 public:
  Held();
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  sigset_t previous_;  // the thread's mask before
};

}  // namespace interrupt

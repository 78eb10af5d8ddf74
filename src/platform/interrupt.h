// What the process does when it is interrupted: SIGINT, SIGTERM and SIGHUP run
// the registered cleanups (removing a half-written file, say), then end the
// process the way the signal would have, so the caller still sees 130, 143 or
// 129. SIGPIPE and SIGXFSZ are ignored, so a closed pipe or a file-size limit
// is an ordinary write error. The cleanups run on the thread that installed
// the handlers, so blocking the signals there holds them back.
#pragma once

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

}  // namespace interrupt

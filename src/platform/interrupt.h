// What the process does when it is told to stop (SIGINT, SIGTERM, SIGHUP):
// run a few registered clean-ups, then take the signal's default action, so
// the exit status still says which signal ended the run.
#pragma once

namespace interrupt {

// Async-signal-safe work to do when SIGINT, SIGTERM or SIGHUP arrives,
// before the signal's default action is taken.
using Cleanup = void (*)();

// Installs the handlers (once, at the start of main); also ignores SIGXFSZ.
void InstallHandlers();

// Registers `fn` (a handful at most); returns an id for Remove.
int OnSignal(Cleanup fn);
void Remove(int id);

}  // namespace interrupt

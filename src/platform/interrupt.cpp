#include "platform/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace interrupt {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Free slots hold nullptr; the handler reads them without locking.
std::atomic<Cleanup> cleanups[8];

void RunCleanupsThenDie(int signal) {
  const int saved_errno = errno;
  for (std::atomic<Cleanup>& slot : cleanups) {
    if (Cleanup fn = slot.load()) fn();
  }
  errno = saved_errno;
  // The signal stays blocked until this handler returns; then the default
  // action ends the process.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void InstallHandlers() {
  struct sigaction action = {};
  action.sa_handler = RunCleanupsThenDie;
  sigfillset(&action.sa_mask);
  for (int signal : kSignals) {
    struct sigaction previous = {};
    sigaction(signal, &action, &previous);
    // A signal ignored by whoever started us (nohup, a background job) stays ignored.
    if (previous.sa_handler == SIG_IGN) sigaction(signal, &previous, nullptr);
  }
  // A file-size limit then shows as a failed write with its own error text.
  std::signal(SIGXFSZ, SIG_IGN);
}

int OnSignal(Cleanup fn) {
  for (int id = 0; id < static_cast<int>(std::size(cleanups)); ++id) {
    Cleanup empty = nullptr;
    if (cleanups[id].compare_exchange_strong(empty, fn)) return id;
  }
  return -1;
}

void Remove(int id) {
  if (id >= 0 && id < static_cast<int>(std::size(cleanups))) cleanups[id].store(nullptr);
}

}  // namespace interrupt

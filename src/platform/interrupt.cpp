#include "platform/interrupt.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace interrupt {
namespace {

constexpr int kSlots = 8;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Lock-free pointer stores and loads are safe between the program and a handler.
std::atomic<Cleanup> cleanups[kSlots];
static_assert(std::atomic<Cleanup>::is_always_lock_free);

// The thread that installed the handlers: the one that holds interrupts back
// around work no cleanup may cut in two (creating a hidden file and recording
// it for removal, say).
pthread_t main_thread;

// HandOffBeforeExit's descriptors and time, read by the handler.
std::atomic<int> notify_fd{-1}, done_fd{-1}, wait_ms{0};

// Tells the handed-off work of `signo` and waits for it to end.
void HandOff(int signo) {
  const int notify = notify_fd.load(), done = done_fd.load();
  if (notify < 0 || done < 0) return;
  const unsigned char byte = static_cast<unsigned char>(signo);
  if (write(notify, &byte, 1) != 1) return;
  pollfd wait{done, POLLIN, 0};
  if (poll(&wait, 1, wait_ms.load()) == 1) {
    unsigned char answer;
    (void)!read(done, &answer, 1);
  }
}

// Gives `signo` a plain action (SIG_DFL, SIG_IGN); async-signal-safe.
void SetPlainAction(int signo, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signo, &action, nullptr);
}

void OnInterrupt(int signo) {
  // A signal sent to the process goes to any thread that does not block it:
  // to a worker (ours, or the resolver's in libcurl) while the main thread
  // holds interrupts back. The cleanups run on the main thread only, so a
  // hold there holds them all.
  if (!pthread_equal(pthread_self(), main_thread)) {
    pthread_kill(main_thread, signo);
    return;
  }
  for (std::atomic<Cleanup>& slot : cleanups) {
    if (Cleanup fn = slot.load()) fn();
  }
  HandOff(signo);
  SetPlainAction(signo, SIG_DFL);
  // The signal stays blocked until the handler returns; then the default
  // action ends the process.
  raise(signo);
}

}  // namespace

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  main_thread = pthread_self();

  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signo : kSignals) sigaddset(&action.sa_mask, signo);
  action.sa_flags = SA_RESTART;
  for (int signo : kSignals) {
    // A signal ignored by whoever started us (nohup, a background job) stays ignored.
    struct sigaction previous {};
    if (sigaction(signo, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signo, &action, nullptr);
  }

  // Past a file-size limit, write() then fails with EFBIG, and into a closed
  // pipe with EPIPE, like any write error: the run ends as it does for a full
  // disk, and never leaves its hidden output file behind.
  SetPlainAction(SIGXFSZ, SIG_IGN);
  SetPlainAction(SIGPIPE, SIG_IGN);
}

void HandOffBeforeExit(int notify, int done, int wait) {
  wait_ms.store(wait);
  done_fd.store(done);
  notify_fd.store(notify);
}

Held::Held() {
  sigset_t held;
  sigemptyset(&held);
  for (int signo : kSignals) sigaddset(&held, signo);
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

Held::~Held() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int OnSignal(Cleanup fn) {
  for (int id = 0; id < kSlots; ++id) {
    Cleanup empty = nullptr;
    if (cleanups[id].compare_exchange_strong(empty, fn)) return id;
  }
  return -1;  // all taken: `fn` will not run
}

}  // namespace interrupt

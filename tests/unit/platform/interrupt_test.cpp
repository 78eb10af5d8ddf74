#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace {

pid_t main_tid;

void SayWhereTheCleanupRan() {
  const char* where = gettid() == main_tid ? "cleanup on the main thread\n" : "cleanup on a worker\n";
  (void)!write(2, where, std::char_traits<char>::length(where));
}

// Whether SIGTERM waits for this very thread (not for the process at large).
bool TermPendingForThisThread() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigPnd:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
  }
  return false;
}

// A signal sent to the process while the main thread holds interrupts back
// goes to a worker that does not; the cleanups must still wait for the hold
// to end, and then run on the main thread (which creates hidden files and
// records them for removal under that hold).
void InterruptDuringAHold() {
  main_tid = gettid();
  interrupt::InstallHandlers();
  interrupt::OnSignal(SayWhereTheCleanupRan);
  std::thread([] {
    for (;;) pause();
  }).detach();

  sigset_t held, previous;
  sigemptyset(&held);
  sigaddset(&held, SIGTERM);
  sigprocmask(SIG_BLOCK, &held, &previous);
  kill(getpid(), SIGTERM);
  // The worker takes the signal and hands it on to this thread.
  while (!TermPendingForThisThread()) std::this_thread::yield();
  (void)!write(2, "hold ends\n", 10);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  for (;;) pause();
}

TEST(InterruptDeathTest, CleanupsWaitForTheMainThreadsHold) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(InterruptDuringAHold(), testing::KilledBySignal(SIGTERM),
              "^hold ends\ncleanup on the main thread\n$");
}

}  // namespace

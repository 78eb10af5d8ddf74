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

// The hand-off: after the cleanups, the handler tells a thread the signal's
// number and waits for its answer (or for the time to run out) before the
// signal ends the process.
void HandOffTo(bool answers) {
  interrupt::InstallHandlers();
  interrupt::OnSignal([] { (void)!write(2, "cleanup\n", 8); });
  static int notify[2], done[2];
  if (pipe(notify) != 0 || pipe(done) != 0) _exit(3);
  std::thread([answers] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    unsigned char signo = 0;
    if (read(notify[0], &signo, 1) != 1) _exit(4);
    const std::string line = "work for signal " + std::to_string(signo) + "\n";
    (void)!write(2, line.data(), line.size());
    if (answers) (void)!write(done[1], "x", 1);
    for (;;) pause();
  }).detach();
  interrupt::HandOffBeforeExit(notify[1], done[0], answers ? 60000 : 50);
  kill(getpid(), SIGHUP);
  for (;;) pause();
}

TEST(InterruptDeathTest, TheHandOffRunsAfterTheCleanupsAndBeforeTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool answers : {true, false}) {
    EXPECT_EXIT(HandOffTo(answers), testing::KilledBySignal(SIGHUP),
                "^cleanup\nwork for signal " + std::to_string(SIGHUP) + "\n$");
  }
}

/*
 * Supplies the process's one real clock, built on the first RealClock call and shared by later
 * callers. Time reads and sleeps keep no state in the object; the random generator does, so a
 * mutex guards it.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>
#include <random>

#include "platform/mutex.h"

namespace base {
namespace {

class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override {
    return std::chrono::system_clock::now();
  }

  std::chrono::steady_clock::time_point SteadyNow() override {
    return std::chrono::steady_clock::now();
  }

  void SleepFor(std::chrono::milliseconds wait) override {
    if (wait.count() <= 0) return;
    // nanosleep rejects a nanosecond part of a billion or more, so 1500 ms is split into 1 s and
    // 500,000,000 ns.
    timespec left{static_cast<time_t>(wait.count() / 1000),
                  static_cast<long>(wait.count() % 1000) * 1000000L};
    // Another signal's handler may cut the sleep short: sleep the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  double Random() override {
    base::MutexLock hold(mutex_);
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
  }

 private:
  base::Mutex mutex_;
  std::mt19937_64 engine_ GUARDED_BY(mutex_){std::random_device{}()};
};

}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace base

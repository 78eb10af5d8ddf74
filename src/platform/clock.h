// The time a retry waits for, behind a seam: the real clock sleeps, a test's
// clock records the wait and moves on at once. Only the thread that waits
// uses a clock.
#pragma once

#include <chrono>

namespace base {

class Clock {
 public:
  virtual ~Clock() = default;
  // The wall-clock time, for HTTP dates such as Retry-After's.
  virtual std::chrono::system_clock::time_point Now() = 0;
  // Waits `wait`. SIGINT, SIGTERM and SIGHUP end the process during the wait
  // as at any other time (platform/interrupt), so the wait never holds one back.
  virtual void SleepFor(std::chrono::milliseconds wait) = 0;
  // A number in [0, 1), for the jitter of a wait.
  virtual double Random() = 0;
};

// The process's clock: the system's time, nanosleep, a seeded generator.
Clock& RealClock();

}  // namespace base

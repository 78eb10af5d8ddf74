// The time of a run behind one seam: when a retry is due and the wait for it,
// the HTTP dates a Retry-After names, and the progress line's rates. The real
// clock reads the system's clocks and sleeps; a test's clock records each
// wait and moves on at once. Only the thread that pages uses a clock.
#pragma once

#include <chrono>

namespace base {

class Clock {
 public:
  virtual ~Clock() = default;
  // The wall-clock time, for HTTP dates such as Retry-After's.
  virtual std::chrono::system_clock::time_point Now() = 0;
  // The monotonic time that due times and rates are counted on.
  virtual std::chrono::steady_clock::time_point SteadyNow() = 0;
  // Waits `wait`. SIGINT, SIGTERM and SIGHUP end the process during the wait
  // as at any other time (platform/interrupt), so the wait never holds one back.
  virtual void SleepFor(std::chrono::milliseconds wait) = 0;
  // A number in [0, 1), for the jitter of a wait.
  virtual double Random() = 0;
};

// The process's clock: the system's time, nanosleep, a seeded generator.
Clock& RealClock();

}  // namespace base

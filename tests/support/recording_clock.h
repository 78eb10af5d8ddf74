// A clock for tests of waits: it stands at a fixed time, every wait passes at
// once, is recorded and moves both times on, and its random number is set by
// the test.
#pragma once

#include <chrono>
#include <vector>

#include "platform/clock.h"

namespace fake {

class RecordingClock : public base::Clock {
 public:
  // 2026-12-18 05:00:00 UTC.
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::from_time_t(1797570000);
  double random = 0.5;  // the middle: no jitter
  std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};
  std::vector<std::chrono::milliseconds> waits;

  std::chrono::system_clock::time_point Now() override { return now; }
  std::chrono::steady_clock::time_point SteadyNow() override { return steady; }
  void SleepFor(std::chrono::milliseconds wait) override {
    waits.push_back(wait);
    now += wait;
    steady += wait;
  }
  double Random() override { return random; }
};

}  // namespace fake

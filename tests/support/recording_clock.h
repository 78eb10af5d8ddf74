// A clock for tests of waits: it stands at a fixed time, every wait passes at
// once and is recorded, and its random number is set by the test.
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
  std::vector<std::chrono::milliseconds> waits;

  std::chrono::system_clock::time_point Now() override { return now; }
  void SleepFor(std::chrono::milliseconds wait) override {
    waits.push_back(wait);
    now += wait;
  }
  double Random() override { return random; }
};

}  // namespace fake

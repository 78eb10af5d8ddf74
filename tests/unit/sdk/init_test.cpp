// The client's time limit from the configured seconds.
#include <gtest/gtest.h>

#include "sdk/init.h"

namespace {

TEST(TimeLimitTest, SecondsBecomeNanosecondsWithoutOverflow) {
  // Zero and negative seconds both give ten seconds. 9'223'372'036 is the largest whole number of
  // seconds whose nanoseconds fit in int64_t, so one more is held at INT64_MAX.
  const struct {
    int64_t seconds, nanoseconds;
  } cases[] = {{0, 10'000'000'000}, {-5, 10'000'000'000}, {30, 30'000'000'000},
               {9'223'372'036, 9'223'372'036'000'000'000}, {9'223'372'037, INT64_MAX},
               {INT64_MAX, INT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(sdk::TimeoutNanoseconds(c.seconds), c.nanoseconds) << c.seconds;
}

}  // namespace

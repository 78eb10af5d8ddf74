// The retry decision's parts as tables: the backoff schedule and which
// answers are retried.
#include "sdk/retry_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// Fri, 18 Dec 2026 05:00:00 GMT.
const system_clock::time_point kNow = system_clock::from_time_t(1797570000);

// The expected values fit doubling from 1 s, a cap at 60 s, a factor running from 0.8 to 1.2 as
// random goes from 0 to 1, then the cap again. Retry 7 would be 64 s; capped first, its lowest
// wait is 60000 * 0.8 = 48000, not 51200.
TEST(BackoffWaitTest, DoublesFromOneSecondUpToAMinuteWithAFifthOfJitter) {
  const struct {
    // Counts from 1. Retry 100 checks that a large count stays at the cap, since 2^99 does not fit
    // in an int64_t.
    int64_t retry;
    double random;
    int64_t ms;
  } cases[] = {
      {1, 0.5, 1000}, {2, 0.5, 2000},  {3, 0.5, 4000},  {6, 0.5, 32000},
      {7, 0.5, 60000}, {100, 0.5, 60000}, {1, 0.0, 800}, {1, 0.999999, 1200},
      {6, 0.999999, 38400}, {7, 0.0, 48000},
      // The jitter never takes the wait past a minute.
      {7, 0.999999, 60000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sdk::BackoffWait(c.retry, c.random), milliseconds(c.ms))
        << "retry " << c.retry << ", random " << c.random;
  }
}

TEST(AdviseTest, RetriesOnlyWhatMayPass) {
  const auto with = [](int status, bool cut = false) {
    http::Response r;
    r.status = status;
    r.body_cut_short = cut;
    if (cut) r.body_error = "connection dropped while reading body (x)";
    return r;
  };
  using Action = sdk::RetryAdvice::Action;
  for (int status : {408, 429, 500, 502, 503, 504}) {
    EXPECT_EQ(sdk::AdviseAnswer(with(status), kNow).action, Action::kRetry) << status;
  }
  // 501, 505 and 599 keep the retried server errors a fixed set, not the whole 5xx range.
  for (int status : {200, 201, 301, 400, 401, 403, 404, 409, 501, 505, 599}) {
    EXPECT_EQ(sdk::AdviseAnswer(with(status), kNow).action, Action::kNever) << status;
  }
  // A cut-short body turns even a 200 into a retry, but leaves a 404 final.
  EXPECT_EQ(sdk::AdviseAnswer(with(200, true), kNow).action, Action::kRetry);
  EXPECT_EQ(sdk::AdviseAnswer(with(200, true), kNow).cause, "connection dropped while reading body (x)");
  EXPECT_EQ(sdk::AdviseAnswer(with(404, true), kNow).action, Action::kNever);

  EXPECT_EQ(sdk::AdviseNoAnswer(base::Status::Error(base::Status::Code::kUnavailable, "x"), "c")
                .action,
            Action::kRetry);
  // The same text without the kUnavailable code is not retried, so the code decides.
  EXPECT_EQ(sdk::AdviseNoAnswer(base::Status::Error("x"), "c").action, Action::kNever);
}

}  // namespace

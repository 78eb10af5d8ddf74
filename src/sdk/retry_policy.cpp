/*
 * Decides whether a failed request goes again and how long it waits first. AdviseAnswer or
 * AdviseNoAnswer classifies the failure, and RequestRetries::Schedule weighs that advice against
 * the request's count, then returns the final error or announces the retry and sets the wait.
 * Nothing here sleeps, sends or drops a token; the caller does that.
 */
#include "sdk/retry_policy.h"

#include <algorithm>
#include <cmath>

#include "platform/http_fields.h"
#include "platform/line_printer.h"
#include "platform/progress.h"
#include "platform/run_counts.h"

namespace sdk {
namespace {

using std::chrono::system_clock;

bool RetriedStatus(int status) {
  switch (status) {
    case 408: case 429: case 500: case 502: case 503: case 504:
      return true;
    default:
      return false;
  }
}

}  // namespace

RetryAdvice AdviseAnswer(const http::Response& answer, system_clock::time_point now) {
  RetryAdvice advice;
  // Tested before the cut-short body, so a 503 with a cut body is still named by its status and
  // keeps its Retry-After.
  if (RetriedStatus(answer.status)) {
    advice.action = RetryAdvice::Action::kRetry;
  } else if (answer.status == 401 && http::HasInvalidTokenChallenge(answer)) {
    advice.action = RetryAdvice::Action::kRetryNewToken;
  } else if (answer.status >= 200 && answer.status <= 299 && answer.body_cut_short) {
    advice.action = RetryAdvice::Action::kRetry;
    advice.cause = answer.body_error;  // escaped where it was composed
    // Leaves before Retry-After is read, so this retry uses the backoff wait.
    return advice;
  } else {
    return advice;
  }
  advice.cause = "HTTP " + std::to_string(answer.status);
  if (const std::string_view after = answer.Header("Retry-After"); !after.empty()) {
    advice.retryAfterSeconds = http::ParseRetryAfter(after, now);
  }
  return advice;
}

RetryAdvice AdviseNoAnswer(const base::Status& failure, std::string cause) {
  RetryAdvice advice;
  if (failure.code() == base::Status::Code::kUnavailable) {
    advice.action = RetryAdvice::Action::kRetry;
    advice.cause = std::move(cause);
  }
  return advice;
}

std::chrono::milliseconds BackoffWait(int64_t retry, double random) {
  constexpr int64_t kCapMs = kMaxBackoffSeconds * 1000;
  // Keeps the shift below from being negative.
  retry = std::max<int64_t>(retry, 1);
  // Retry 6 gives 32000 ms; retry 7 would give 64000, so from there the cap is used and the shift
  // stays small.
  const int64_t baseMs = retry >= 7 ? kCapMs : std::min<int64_t>(kCapMs, int64_t{1000} << (retry - 1));
  const double jittered = static_cast<double>(baseMs) * (0.8 + 0.4 * std::clamp(random, 0.0, 1.0));
  // Capped again after the jitter: at 60000 ms a factor of 1.2 would give 72000, so there jitter
  // can only shorten the wait.
  return std::chrono::milliseconds(std::min<int64_t>(kCapMs, std::llround(jittered)));
}

base::Status RequestRetries::Schedule(const base::Status& failure, const RetryAdvice& advice,
                                      std::string_view what, int64_t page,
                                      std::chrono::milliseconds* wait) {
  if (advice.action == RetryAdvice::Action::kNever || limit_ <= 0) return failure;
  // Exactly the limit is still waited for. This precedes the count check, so its message wins when
  // both apply.
  if (advice.retryAfterSeconds && *advice.retryAfterSeconds > kMaxRetryAfterSeconds) {
    return base::Status::Error(failure.code(),
                               failure.text() + " (the gateway asks to wait " +
                                   std::to_string(*advice.retryAfterSeconds) + " s)");
  }
  if (used_ >= limit_) {
    return base::Status::Error(failure.code(), failure.text() + " (after " +
                                                   std::to_string(used_) +
                                                   (used_ == 1 ? " retry)" : " retries)"));
  }
  // Raised before the wait is drawn, because BackoffWait counts the first retry as 1.
  ++used_;
  *wait = advice.retryAfterSeconds ? std::chrono::milliseconds(*advice.retryAfterSeconds * 1000)
                                   : BackoffWait(used_, clock_->Random());
  // For example, 3200 ms is shown as 4 s.
  const int64_t shown = (wait->count() + 999) / 1000;  // whole seconds, rounded up
  console::Printer().PrintError("gatesync: " + std::string(what) + ": " + advice.cause + ", retrying in " +
                      std::to_string(shown) + " s (retry " + std::to_string(used_) + " of " +
                      std::to_string(limit_) + ")\n");
  stats::Add(&stats::RunCounts::retries);
  progress::RetryWaiting(page, shown);
  return base::Status();
}

}  // namespace sdk

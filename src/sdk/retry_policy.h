// When a failed request is sent again, and after how long: the faults that
// may pass (no answer, a body cut short, 408/429/5xx, a Bearer invalid_token
// challenge), the wait (Retry-After, else 1 s, 2 s, 4 s … up to 60 s with
// ±20 % jitter), the line each retry prints, and the count of one request's
// retries. Pure functions, and one counter per request that its thread owns.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/http.h"
#include "platform/status.h"

namespace sdk {

// A Retry-After asking for longer than this ends the run instead.
constexpr int64_t kMaxRetryAfterSeconds = 600;
// The exponential wait stops growing here.
constexpr int64_t kMaxBackoffSeconds = 60;

// What one failed attempt of a request calls for.
struct RetryAdvice {
  enum class Action {
    kNever,         // the same request would fail the same way
    kRetry,         // send it again after the wait
    kRetryNewToken  // drop the token, then send it again (a Bearer invalid_token)
  };
  Action action = Action::kNever;
  // What the retry line names: "HTTP 503", or the transport failure's cause.
  std::string cause;
  // The answer's Retry-After in whole seconds, rounded up; none when absent
  // or unreadable.
  std::optional<int64_t> retryAfterSeconds;
};

// An answer whose header block arrived (a data GET's, or the token
// endpoint's refusal): 408, 429, 500, 502, 503, 504 and a body cut short are
// retried; a 401 with a Bearer invalid_token challenge is retried with a new
// token; anything else never. `now` dates a Retry-After given as an HTTP-date.
RetryAdvice AdviseAnswer(const http::Response& answer, std::chrono::system_clock::time_point now);

// A request that got no answer: retried when `failure` is kUnavailable.
// `cause` is the failure's text as the retry line shows it.
RetryAdvice AdviseNoAnswer(const base::Status& failure, std::string cause);

// The wait before retry `retry` (1 for the first) when the answer named
// none: 2^(retry-1) s up to kMaxBackoffSeconds, times 0.8 + 0.4 × `random`
// (in [0, 1)), never more than kMaxBackoffSeconds.
std::chrono::milliseconds BackoffWait(int64_t retry, double random);

// The retries of one request (a page's GET, or the token POST): `limit` of
// them at most, each announced on standard error, its wait drawn on `clock`.
// A good answer starts the count over. Used by one thread at a time.
class RequestRetries {
 public:
  RequestRetries(int64_t limit, base::Clock* clock) : limit_(limit), clock_(clock) {}

  // `failure` ended an attempt of the request that `what` names ("page 37",
  // "token request"), for progress page `page` (0 for the token request).
  // When `advice` allows another attempt and retries are left, prints
  // "gatesync: WHAT: CAUSE, retrying in N s (retry R of L)", shows the wait
  // on the progress line, sets `*wait` to how long the request waits before
  // it goes again (the caller waits, beside other requests in flight), and
  // returns OK. Otherwise returns the error the run ends with: `failure`
  // itself when it is never retried or no retry was allowed at all, with
  // " (the gateway asks to wait N s)" for a Retry-After over
  // kMaxRetryAfterSeconds, with " (after N retries)" once they are used up.
  // The code stays `failure`'s.
  base::Status Schedule(const base::Status& failure, const RetryAdvice& advice,
                        std::string_view what, int64_t page, std::chrono::milliseconds* wait);
  void Succeeded() { used_ = 0; }
  int64_t used() const { return used_; }

 private:
  int64_t limit_;
  base::Clock* clock_;
  int64_t used_ = 0;
};

}  // namespace sdk

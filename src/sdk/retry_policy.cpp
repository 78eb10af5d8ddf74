#include "sdk/retry_policy.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ascii.h"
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

// RFC 9110 5.6.2 tchar.
bool IsTchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// RFC 9110 11.2 token68, without its trailing "=" padding.
bool IsToken68Char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("-._~+/").find(c) != std::string_view::npos;
}

// A cursor over one field value.
struct Cursor {
  std::string_view s;
  size_t at = 0;

  bool done() const { return at >= s.size(); }
  char peek() const { return done() ? '\0' : s[at]; }
  void SkipBlanks() {
    while (!done() && (s[at] == ' ' || s[at] == '\t')) ++at;
  }
  // Blanks and the commas of empty list elements.
  void SkipSeparators() {
    while (!done() && (s[at] == ' ' || s[at] == '\t' || s[at] == ',')) ++at;
  }
  std::string_view Token() {
    const size_t start = at;
    while (!done() && IsTchar(s[at])) ++at;
    return s.substr(start, at - start);
  }
  // A quoted-string at the cursor, its quoted-pairs undone; false when it
  // does not close.
  bool Quoted(std::string* out) {
    if (peek() != '"') return false;
    ++at;
    while (!done()) {
      const char c = s[at++];
      if (c == '"') return true;
      if (c == '\\') {
        if (done()) return false;
        out->push_back(s[at++]);
      } else {
        out->push_back(c);
      }
    }
    return false;
  }
};

// Whether an auth-param ("name" BWS "=" …) starts at the cursor, as opposed
// to a new challenge's scheme or a token68.
bool ParamAhead(Cursor c) {
  if (c.Token().empty()) return false;
  c.SkipBlanks();
  if (c.peek() != '=') return false;
  ++c.at;
  // "name==" or "name=" then the end or a comma is a token68's padding.
  c.SkipBlanks();
  return !c.done() && c.peek() != ',' && c.peek() != '=';
}

// Whole seconds since the epoch, counted on time_t, so that no date of a
// five-digit year overflows a clock's nanoseconds.
bool ParseDate(std::string_view value, int64_t* out) {
  const std::string text(value);
  // IMF-fixdate, then the two obsolete forms a recipient must accept.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                             "%a %b %e %H:%M:%S %Y"}) {
    tm parts{};
    const char* end = strptime(text.c_str(), format, &parts);
    if (end == nullptr || *end != '\0') continue;
    const time_t seconds = timegm(&parts);
    if (seconds == static_cast<time_t>(-1)) continue;
    *out = static_cast<int64_t>(seconds);
    return true;
  }
  return false;
}

}  // namespace

std::optional<int64_t> ParseRetryAfter(std::string_view value, system_clock::time_point now) {
  value = TrimBlanks(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int64_t seconds = 0;
    for (char c : value) {
      if (seconds > (std::numeric_limits<int64_t>::max() - 9) / 10) {
        return std::numeric_limits<int64_t>::max();
      }
      seconds = seconds * 10 + (c - '0');
    }
    return seconds;
  }
  int64_t date = 0;
  if (!ParseDate(value, &date)) return std::nullopt;
  // The date is a whole second: from `now` it is that many seconds after
  // now's own whole second, rounded up.
  const int64_t from = static_cast<int64_t>(system_clock::to_time_t(now));
  return date <= from ? 0 : date - from;
}

std::vector<AuthChallenge> ParseChallenges(std::string_view field) {
  std::vector<AuthChallenge> out;
  Cursor c{field};
  c.SkipSeparators();
  while (!c.done()) {
    AuthChallenge challenge;
    challenge.scheme = std::string(c.Token());
    if (challenge.scheme.empty()) break;
    c.SkipBlanks();
    if (!ParamAhead(c)) {
      // A token68, or nothing: the scheme stands alone.
      const size_t start = c.at;
      while (!c.done() && IsToken68Char(c.peek())) ++c.at;
      if (c.at > start) {
        while (c.peek() == '=') ++c.at;
        challenge.token68 = std::string(field.substr(start, c.at - start));
      }
    } else {
      while (ParamAhead(c)) {
        std::string name(c.Token());
        c.SkipBlanks();
        ++c.at;  // '='
        c.SkipBlanks();
        std::string value;
        if (c.peek() == '"') {
          if (!c.Quoted(&value)) {
            out.push_back(std::move(challenge));
            return out;
          }
        } else {
          value = std::string(c.Token());
        }
        challenge.params.emplace_back(std::move(name), std::move(value));
        c.SkipBlanks();
        if (c.peek() != ',') break;
        c.SkipSeparators();
      }
    }
    out.push_back(std::move(challenge));
    c.SkipSeparators();
  }
  return out;
}

bool HasInvalidTokenChallenge(const http::Response& answer) {
  for (const auto& [name, value] : answer.headers) {
    if (!EqualIgnoringCase(name, "WWW-Authenticate")) continue;
    for (const AuthChallenge& challenge : ParseChallenges(value)) {
      if (!EqualIgnoringCase(challenge.scheme, "Bearer")) continue;
      for (const auto& [param, text] : challenge.params) {
        if (EqualIgnoringCase(param, "error") && text == "invalid_token") return true;
      }
    }
  }
  return false;
}

RetryAdvice AdviseAnswer(const http::Response& answer, system_clock::time_point now) {
  RetryAdvice advice;
  if (RetriedStatus(answer.status)) {
    advice.action = RetryAdvice::Action::kRetry;
  } else if (answer.status == 401 && HasInvalidTokenChallenge(answer)) {
    advice.action = RetryAdvice::Action::kRetryNewToken;
  } else if (answer.status >= 200 && answer.status <= 299 && answer.body_cut_short) {
    advice.action = RetryAdvice::Action::kRetry;
    advice.cause = answer.body_error;  // escaped where it was composed
    return advice;
  } else {
    return advice;
  }
  advice.cause = "HTTP " + std::to_string(answer.status);
  if (const std::string_view after = answer.Header("Retry-After"); !after.empty()) {
    advice.retryAfterSeconds = ParseRetryAfter(after, now);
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
  retry = std::max<int64_t>(retry, 1);
  const int64_t baseMs = retry >= 7 ? kCapMs : std::min<int64_t>(kCapMs, int64_t{1000} << (retry - 1));
  const double jittered = static_cast<double>(baseMs) * (0.8 + 0.4 * std::clamp(random, 0.0, 1.0));
  return std::chrono::milliseconds(std::min<int64_t>(kCapMs, std::llround(jittered)));
}

base::Status RequestRetries::Next(const base::Status& failure, const RetryAdvice& advice,
                                  std::string_view what, int64_t page) {
  std::chrono::milliseconds wait{0};
  if (base::Status s = Schedule(failure, advice, what, page, &wait); !s.ok()) return s;
  clock_->SleepFor(wait);
  return base::Status();
}

base::Status RequestRetries::Schedule(const base::Status& failure, const RetryAdvice& advice,
                                      std::string_view what, int64_t page,
                                      std::chrono::milliseconds* wait) {
  if (advice.action == RetryAdvice::Action::kNever || limit_ <= 0) return failure;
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
  ++used_;
  *wait = advice.retryAfterSeconds ? std::chrono::milliseconds(*advice.retryAfterSeconds * 1000)
                                   : BackoffWait(used_, clock_->Random());
  const int64_t shown = (wait->count() + 999) / 1000;  // whole seconds, rounded up
  console::PrintError("gatesync: " + std::string(what) + ": " + advice.cause + ", retrying in " +
                      std::to_string(shown) + " s (retry " + std::to_string(used_) + " of " +
                      std::to_string(limit_) + ")\n");
  stats::Add(&stats::RunCounts::retries);
  progress::RetryWaiting(page, shown);
  return base::Status();
}

}  // namespace sdk

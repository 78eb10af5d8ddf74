// Any bytes as a WWW-Authenticate value and as a Retry-After value. The
// challenges read must be well-formed and read back the same once written
// out again; a Bearer invalid_token challenge in front is found whatever
// follows it. A Retry-After is never negative, reads digits as their number,
// ignores the blanks around it, counts a date down as `now` moves on, and
// gives the same wait for the same instant written in each date form.
#include <time.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_support.h"
#include "platform/ascii.h"
#include "platform/http.h"
#include "platform/http_fields.h"

namespace {

using std::chrono::system_clock;

// Fri, 18 Dec 2026 05:00:00 GMT.
const system_clock::time_point kNow = system_clock::from_time_t(1797570000);

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!http::IsTchar(c)) return false;
  }
  return true;
}

// token68 = 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"="
bool IsToken68(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && s[end - 1] == '=') --end;
  if (end == 0) return false;
  for (char c : s.substr(0, end)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("-._~+/").find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string QuotedString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The challenges as a field value: a value that is a token bare, any other
// quoted.
std::string Written(const std::vector<http::AuthChallenge>& challenges) {
  std::string out;
  for (const http::AuthChallenge& challenge : challenges) {
    if (!out.empty()) out += ", ";
    out += challenge.scheme;
    if (!challenge.token68.empty()) out += " " + challenge.token68;
    for (size_t i = 0; i < challenge.params.size(); ++i) {
      const auto& [name, value] = challenge.params[i];
      out += i == 0 ? " " : ", ";
      out += name + "=" + (IsToken(value) ? value : QuotedString(value));
    }
  }
  return out;
}

bool Same(const std::vector<http::AuthChallenge>& a, const std::vector<http::AuthChallenge>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].scheme != b[i].scheme || a[i].token68 != b[i].token68 || a[i].params != b[i].params) {
      return false;
    }
  }
  return true;
}

bool FoundUnder(std::string name, std::string value) {
  http::Response answer;
  answer.status = 401;
  answer.headers.emplace_back(std::move(name), std::move(value));
  return http::HasInvalidTokenChallenge(answer);
}

void CheckChallenges(std::string_view field) {
  const std::vector<http::AuthChallenge> challenges = http::ParseChallenges(field);
  for (const http::AuthChallenge& challenge : challenges) {
    FUZZ_CHECK(IsToken(challenge.scheme), "a scheme that is no token");
    FUZZ_CHECK(challenge.token68.empty() || IsToken68(challenge.token68), "a bad token68");
    FUZZ_CHECK(challenge.token68.empty() || challenge.params.empty(),
               "a challenge with both a token68 and params");
    for (const auto& param : challenge.params) {
      FUZZ_CHECK(IsToken(param.first), "a parameter name that is no token");
    }
  }
  FUZZ_CHECK(Same(http::ParseChallenges(Written(challenges)), challenges),
             "the challenges written out read back differently");

  const std::string invalid = "Bearer error=\"invalid_token\", " + std::string(field);
  FUZZ_CHECK(FoundUnder("WWW-Authenticate", invalid), "a leading invalid_token challenge is missed");
  FUZZ_CHECK(FoundUnder("www-AUTHENTICATE", invalid), "the field name's case matters");
  FUZZ_CHECK(!FoundUnder("Proxy-Authenticate", invalid), "another field is read");
}

// The instant `seconds` after the epoch in the form `format` (UTC, C
// locale), or none after the years the form can hold: 9999, and 2068 for
// two-digit years (which stand for 1969 to 2068).
std::optional<std::string> DateText(int64_t seconds, const char* format) {
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  if (gmtime_r(&t, &parts) == nullptr) return std::nullopt;
  const bool two_digit_year = std::string_view(format).find("%y") != std::string_view::npos;
  if (parts.tm_year + 1900 > (two_digit_year ? 2068 : 9999)) return std::nullopt;
  char text[64];
  const size_t n = strftime(text, sizeof text, format, &parts);
  if (n == 0) return std::nullopt;
  return std::string(text, n);
}

void CheckRetryAfter(std::string_view value) {
  const std::optional<int64_t> wait = http::ParseRetryAfter(value, kNow);
  const std::string padded = " \t" + std::string(value) + "\t ";
  FUZZ_CHECK(http::ParseRetryAfter(padded, kNow) == wait, "the blanks around the value count");
  if (!wait) return;
  FUZZ_CHECK(*wait >= 0, "a negative wait");

  const std::string_view trimmed = TrimBlanks(value);
  int64_t number = 0;
  const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), number);
  const bool digits = !trimmed.empty() && trimmed.front() != '-' &&
                      end == trimmed.data() + trimmed.size();
  if (digits) {
    const int64_t want =
        error == std::errc::result_out_of_range ? std::numeric_limits<int64_t>::max() : number;
    FUZZ_CHECK(*wait == want, "delta-seconds read as another number");
    return;
  }

  // A date: later clocks wait less, to the second, and never below 0.
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  for (const milliseconds later : {milliseconds(250), milliseconds(1000), milliseconds(59'999),
                                   milliseconds(int64_t{400} * 86'400'000)}) {
    const int64_t whole = std::chrono::duration_cast<seconds>(later).count();
    const std::optional<int64_t> then = http::ParseRetryAfter(value, kNow + later);
    FUZZ_CHECK(then && *then == (*wait > whole ? *wait - whole : 0),
               "a date does not count down with the clock");
  }

  // The same instant in each form the parser reads.
  if (*wait == 0) return;
  const int64_t instant = static_cast<int64_t>(system_clock::to_time_t(kNow)) + *wait;
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                             "%a %b %e %H:%M:%S %Y"}) {
    const std::optional<std::string> text = DateText(instant, format);
    if (!text) continue;
    FUZZ_CHECK(http::ParseRetryAfter(*text, kNow) == wait,
               "the same instant in another date form gives another wait");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckChallenges(input);
  CheckRetryAfter(input);
  return 0;
}

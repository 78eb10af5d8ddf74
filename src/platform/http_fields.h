// The grammar of the two response fields that steer a retry (RFC 9110):
// Retry-After (delta-seconds or an HTTP-date) and WWW-Authenticate (a list of
// challenges, each a token68 or auth-params), and the tchar class they share
// with other header words. Pure functions: any thread may call them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace http {

// RFC 9110 5.6.2 tchar: a byte of a token (a header word such as a scheme or
// a parameter name).
bool IsTchar(char c);

// Retry-After (RFC 9110 10.2.3): delta-seconds, or an HTTP-date (IMF-fixdate,
// RFC 850 or asctime form) counted from `now`, a past date giving 0. Whole
// seconds, rounded up, saturating; none when the value reads as neither.
std::optional<int64_t> ParseRetryAfter(std::string_view value,
                                       std::chrono::system_clock::time_point now);

// One challenge of a WWW-Authenticate field (RFC 9110 11.6.1): its scheme as
// sent, and either a token68 or auth-params (names as sent, values with
// quoted-string escapes undone).
struct AuthChallenge {
  std::string scheme;
  std::string token68;
  std::vector<std::pair<std::string, std::string>> params;
};

// The challenges of one field value, in order; parsing stops at the first
// byte that fits no challenge, keeping those before it.
std::vector<AuthChallenge> ParseChallenges(std::string_view field);

// Whether any WWW-Authenticate field of `answer` holds a Bearer challenge
// (scheme compared ignoring case) whose `error` is "invalid_token" (RFC 6750
// 3.1).
bool HasInvalidTokenChallenge(const Response& answer);

}  // namespace http

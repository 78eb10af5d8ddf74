// The grammar of Retry-After and WWW-Authenticate as tables: values in each
// form, challenge lists, and the Bearer invalid_token lookup.
#include "platform/http_fields.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Fri, 18 Dec 2026 05:00:00 GMT.
const system_clock::time_point kNow = system_clock::from_time_t(1797570000);

struct RetryAfterCase {
  const char* name;
  std::string value;
  std::optional<int64_t> seconds;
  system_clock::time_point now = kNow;
};

class RetryAfterTest : public testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfterTest, ReadsSecondsOrADate) {
  const RetryAfterCase& c = GetParam();
  EXPECT_EQ(http::ParseRetryAfter(c.value, c.now), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RetryAfterTest,
    testing::Values(
        RetryAfterCase{"Seconds", "120", 120},
        RetryAfterCase{"Zero", "0", 0},
        RetryAfterCase{"Blanks", " 5 ", 5},
        RetryAfterCase{"Huge", "99999999999999999999999", std::numeric_limits<int64_t>::max()},
        RetryAfterCase{"LargestBelowSaturation", "009223372036854775806",
                       std::numeric_limits<int64_t>::max() - 1},
        RetryAfterCase{"JustOverTheLargest", "9223372036854775808",
                       std::numeric_limits<int64_t>::max()},
        RetryAfterCase{"Negative", "-1", std::nullopt},
        RetryAfterCase{"Fraction", "1.5", std::nullopt},
        RetryAfterCase{"Empty", "", std::nullopt},
        RetryAfterCase{"Word", "later", std::nullopt},
        RetryAfterCase{"ImfFixdate", "Fri, 18 Dec 2026 05:01:00 GMT", 60},
        RetryAfterCase{"Rfc850", "Friday, 18-Dec-26 05:00:10 GMT", 10},
        RetryAfterCase{"Asctime", "Fri Dec 18 05:00:02 2026", 2},
        RetryAfterCase{"PastDate", "Fri, 18 Dec 2026 04:00:00 GMT", 0},
        RetryAfterCase{"PartSecondsRoundUp", "Fri, 18 Dec 2026 05:00:01 GMT", 1,
                       kNow + milliseconds(250)},
        RetryAfterCase{"SameSecondIsPast", "Fri, 18 Dec 2026 05:00:00 GMT", 0,
                       kNow + milliseconds(250)},
        RetryAfterCase{"FarFuture", "Fri, 31 Dec 9999 23:59:59 GMT", 251604730799},
        RetryAfterCase{"DateWithoutZone", "Fri, 18 Dec 2026 05:01:00", std::nullopt},
        RetryAfterCase{"DateWithTrailingText", "Fri, 18 Dec 2026 05:01:00 GMT x", std::nullopt}),
    [](const testing::TestParamInfo<RetryAfterCase>& info) { return info.param.name; });

struct ChallengeCase {
  const char* name;
  std::string field;
  std::vector<http::AuthChallenge> challenges;
};

class ChallengeTest : public testing::TestWithParam<ChallengeCase> {};

TEST_P(ChallengeTest, SplitsSchemesAndParams) {
  const ChallengeCase& c = GetParam();
  const std::vector<http::AuthChallenge> got = http::ParseChallenges(c.field);
  ASSERT_EQ(got.size(), c.challenges.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].scheme, c.challenges[i].scheme) << i;
    EXPECT_EQ(got[i].token68, c.challenges[i].token68) << i;
    EXPECT_EQ(got[i].params, c.challenges[i].params) << i;
  }
}

using Params = std::vector<std::pair<std::string, std::string>>;

INSTANTIATE_TEST_SUITE_P(
    Fields, ChallengeTest,
    testing::Values(
        ChallengeCase{"RealmFirst", R"(Bearer realm="example", error="invalid_token")",
                      {{"Bearer", "", Params{{"realm", "example"}, {"error", "invalid_token"}}}}},
        ChallengeCase{"TokenValues", "Bearer error=invalid_token,scope=read",
                      {{"Bearer", "", Params{{"error", "invalid_token"}, {"scope", "read"}}}}},
        ChallengeCase{"QuotedPairs", R"(Bearer realm="a \"b\" \\c", error = "invalid_token")",
                      {{"Bearer", "", Params{{"realm", R"(a "b" \c)"}, {"error", "invalid_token"}}}}},
        ChallengeCase{"CommaInQuotes", R"(Bearer error_description="a, b=c", error="x")",
                      {{"Bearer", "", Params{{"error_description", "a, b=c"}, {"error", "x"}}}}},
        ChallengeCase{"SeveralChallenges",
                      R"(Newauth realm="apps", type=1, Basic realm="simple", Bearer error="e")",
                      {{"Newauth", "", Params{{"realm", "apps"}, {"type", "1"}}},
                       {"Basic", "", Params{{"realm", "simple"}}},
                       {"Bearer", "", Params{{"error", "e"}}}}},
        ChallengeCase{"SchemeAlone", "Negotiate, Bearer",
                      {{"Negotiate", "", {}}, {"Bearer", "", {}}}},
        ChallengeCase{"Token68", "Negotiate abc+/==, Bearer error=x",
                      {{"Negotiate", "abc+/==", {}}, {"Bearer", "", Params{{"error", "x"}}}}},
        ChallengeCase{"EmptyElements", " , Bearer error=x ,, ",
                      {{"Bearer", "", Params{{"error", "x"}}}}},
        ChallengeCase{"UnclosedQuote", R"(Bearer error="invalid_token)", {{"Bearer", "", {}}}},
        ChallengeCase{"Empty", "", {}}),
    [](const testing::TestParamInfo<ChallengeCase>& info) { return info.param.name; });

struct InvalidTokenCase {
  const char* name;
  std::vector<std::string> fields;  // WWW-Authenticate values
  bool invalid_token;
};

class InvalidTokenTest : public testing::TestWithParam<InvalidTokenCase> {};

TEST_P(InvalidTokenTest, FindsTheBearerChallenge) {
  const InvalidTokenCase& c = GetParam();
  http::Response answer;
  answer.status = 401;
  answer.headers.emplace_back("Content-Type", "text/plain");
  for (const std::string& field : c.fields) answer.headers.emplace_back("www-authenticate", field);
  EXPECT_EQ(http::HasInvalidTokenChallenge(answer), c.invalid_token);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, InvalidTokenTest,
    testing::Values(
        InvalidTokenCase{"Plain", {R"(Bearer error="invalid_token")"}, true},
        InvalidTokenCase{"SchemeInAnyCase", {"bEARER realm=x, ERROR=invalid_token"}, true},
        InvalidTokenCase{"SecondChallenge", {R"(Basic realm="x", Bearer error="invalid_token")"},
                         true},
        InvalidTokenCase{"SecondField", {R"(Basic realm="x")", R"(Bearer error="invalid_token")"},
                         true},
        InvalidTokenCase{"OtherError", {R"(Bearer error="insufficient_scope")"}, false},
        InvalidTokenCase{"ValueCaseMatters", {R"(Bearer error="INVALID_TOKEN")"}, false},
        InvalidTokenCase{"OtherScheme", {R"(Basic error="invalid_token")"}, false},
        InvalidTokenCase{"InADescriptionOnly",
                         {R"(Bearer error_description="error=\"invalid_token\"")"}, false},
        InvalidTokenCase{"SchemeOfAnotherName", {R"(BearerX error="invalid_token")"}, false},
        InvalidTokenCase{"None", {}, false}),
    [](const testing::TestParamInfo<InvalidTokenCase>& info) { return info.param.name; });

}  // namespace

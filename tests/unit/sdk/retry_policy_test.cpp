// The retry decision's parts as tables: Retry-After values, WWW-Authenticate
// challenges, the backoff schedule and which answers are retried.
#include "sdk/retry_policy.h"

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

// Runs the retry code's parsers and decisions against tables of cases, comparing each result with
// a value written beside its input. Three parameterized suites hand one struct per test to a
// TEST_P body, while the backoff and advice tests loop over their tables in place. Dates are
// measured from the fixed kNow, so no result depends on the clock. The constrained PrintTo is
// found by googletest through the case structs' namespace and prints the name of a failing case
// instead of its raw bytes.
template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Fri, 18 Dec 2026 05:00:00 GMT, and a quarter second on.
const system_clock::time_point kNow = system_clock::from_time_t(1797570000);

struct RetryAfterCase {
  // Becomes part of the test's name, so it must be unique within its table and made of letters,
  // digits or underscores.
  const char* name;
  std::string value;
  // The wait in whole seconds from now; nullopt means the value was rejected, which differs from
  // 0, no wait left.
  std::optional<int64_t> seconds;
  // Defaulted so that most rows can leave it out; the part-second rows set it 250 ms later.
  system_clock::time_point now = kNow;
};

class RetryAfterTest : public testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfterTest, ReadsSecondsOrADate) {
  const RetryAfterCase& c = GetParam();
  EXPECT_EQ(sdk::ParseRetryAfter(c.value, c.now), c.seconds);
}

// A number may have blanks around it, but a sign or a fraction rejects it, and one too large for
// int64_t saturates. A date gives its distance from now, with past dates giving 0 and part seconds
// rounded up: 05:00:01 less 05:00:00.250 is 0.75 s, so 1. FarFuture needs the subtraction done in
// a coarse unit, as 251604730799 s would overflow a 64-bit count of nanoseconds.
INSTANTIATE_TEST_SUITE_P(
    Values, RetryAfterTest,
    testing::Values(
        RetryAfterCase{"Seconds", "120", 120},
        RetryAfterCase{"Zero", "0", 0},
        RetryAfterCase{"Blanks", " 5 ", 5},
        RetryAfterCase{"Huge", "99999999999999999999999", std::numeric_limits<int64_t>::max()},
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
  // Compared by position, as are the pairs in params, so the parser must keep the order of the
  // field.
  std::vector<sdk::AuthChallenge> challenges;
};

class ChallengeTest : public testing::TestWithParam<ChallengeCase> {};

TEST_P(ChallengeTest, SplitsSchemesAndParams) {
  const ChallengeCase& c = GetParam();
  const std::vector<sdk::AuthChallenge> got = sdk::ParseChallenges(c.field);
  // Stops the test on a count mismatch, because the loop below indexes both vectors with the same
  // i.
  ASSERT_EQ(got.size(), c.challenges.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].scheme, c.challenges[i].scheme) << i;
    EXPECT_EQ(got[i].token68, c.challenges[i].token68) << i;
    EXPECT_EQ(got[i].params, c.challenges[i].params) << i;
  }
}

using Params = std::vector<std::pair<std::string, std::string>>;

// A comma separates parameters as well as challenges, so what follows it decides: after type=1,
// the word Basic has no equals sign behind it and opens a new challenge. Quoted values lose their
// quotes and backslash escapes, and commas or equals signs inside them split nothing. A quote left
// open drops that parameter but keeps the scheme.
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
  // An unrelated field comes first and the challenge fields are named in lower case, so the lookup
  // has to skip other headers and ignore case. Each entry of fields becomes a header of its own.
  answer.headers.emplace_back("Content-Type", "text/plain");
  for (const std::string& field : c.fields) answer.headers.emplace_back("www-authenticate", field);
  EXPECT_EQ(sdk::HasInvalidTokenChallenge(answer), c.invalid_token);
}

// Scheme and parameter names match in any case, but the value invalid_token must match exactly.
// The pair has to belong to a Bearer challenge, in whichever position or field that stands. A
// substring search would fail here: BearerX merely starts with the scheme, and the description row
// holds the text inside another parameter's quoted value.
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

// The expected waits follow 1 s doubled per retry, held at 60 s, then scaled by 0.8 + 0.4 * random
// and held at 60 s again. Retry 6 with 0.999999 gives 38399.987 ms, rounded to 38400. Retry 7 with
// 0.0 gives 48000 and not 51200, because 64 s is cut to 60 before the jitter. Retry 100 checks the
// cap where plain doubling would overflow int64_t.
TEST(BackoffWaitTest, DoublesFromOneSecondUpToAMinuteWithAFifthOfJitter) {
  const struct {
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
  // A cut body also carries an error text, which the advice must pass on as its cause.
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
  // Being a 5xx is not enough for a retry: 501, 505 and 599 are refused.
  for (int status : {200, 201, 301, 400, 401, 403, 404, 409, 501, 505, 599}) {
    EXPECT_EQ(sdk::AdviseAnswer(with(status), kNow).action, Action::kNever) << status;
  }
  // A success whose body broke off is retried, but a 404 cut the same way is not, since its status
  // already settles the matter.
  EXPECT_EQ(sdk::AdviseAnswer(with(200, true), kNow).action, Action::kRetry);
  EXPECT_EQ(sdk::AdviseAnswer(with(200, true), kNow).cause, "connection dropped while reading body (x)");
  EXPECT_EQ(sdk::AdviseAnswer(with(404, true), kNow).action, Action::kNever);

  // Without an answer the error's code decides: kUnavailable is retried, an error made without a
  // code is not.
  EXPECT_EQ(sdk::AdviseNoAnswer(base::Status::Error(base::Status::Code::kUnavailable, "x"), "c")
                .action,
            Action::kRetry);
  EXPECT_EQ(sdk::AdviseNoAnswer(base::Status::Error("x"), "c").action, Action::kNever);
}

}  // namespace

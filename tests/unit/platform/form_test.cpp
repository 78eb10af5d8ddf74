// Form encoding: escaping a component, decoding one, splitting a body into
// pairs.
#include "platform/form.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Letters, digits and the four marks - . _ ~ stay as they are, a space becomes a plus sign, and
// other bytes become a percent sign with two uppercase hex digits. The asterisk is escaped too.
TEST(FormTest, Escape) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a+b"},
      {"a+b&c=d/e?", "a%2Bb%26c%3Dd%2Fe%3F"},
      {"%*\n", "%25%2A%0A"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\xFF", 2), "%00%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form::Escape(c.in), c.want) << c.in;
  }
}

// A malformed escape is copied as it stands and decoding goes on after it. The returned offset
// counts in the input, not the output: in ok%41% the bad sign is at 5, though only three
// characters are written before it.
TEST(FormTest, UnescapeKeepsAndPointsAtTheFirstMalformedEscape) {
  const struct {
    std::string in;
    std::string want;
    size_t malformed;
  } cases[] = {
      {"", "", std::string::npos},
      {"a+b%2Bc%3d", "a b+c=", std::string::npos},
      {"%00%ff", std::string("\0\xFF", 2), std::string::npos},
      {"%", "%", 0},
      {"a%4", "a%4", 1},
      {"%4g%41%zz", "%4gA%zz", 0},
      {"ok%41%", "okA%", 5},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(form::Unescape(c.in, &out), c.malformed) << c.in;
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// The empty piece between two ampersands is skipped, b without an equals sign gets an empty value,
// and c splits at its first equals sign. The pair that stops the walk has already been delivered,
// so stop is recorded and d is not.
TEST(FormTest, PairsSplitAtAmpersandsAndStopWhenAsked) {
  std::vector<std::pair<std::string, std::string>> seen;
  const bool all = form::ForEachPair("a=1&&b&c=x=y&stop=1&d=2", [&](auto key, auto value) {
    seen.emplace_back(key, value);
    return key != "stop";
  });
  EXPECT_FALSE(all);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"a", "1"}, {"b", ""}, {"c", "x=y"}, {"stop", "1"}}));
}

}  // namespace

// The known key suggested for an unknown one.
#include "g/config_keys.h"

#include <gtest/gtest.h>

namespace {

// Insertions, deletions and substitutions cost 1 each, and a swap gets no discount, so ab to ba
// costs 2. Letter case is free: apiPath to api_path pays only for the underscore.
TEST(ConfigKeysTest, DistanceCountsBytesIgnoringLetterCase) {
  const struct {
    const char* a;
    const char* b;
    size_t distance;
  } cases[] = {
      {"page_size", "page_size", 0}, {"PAGE_SIZE", "page_size", 0}, {"page_sise", "page_size", 1},
      {"pagesize", "page_size", 1},  {"apiPath", "api_path", 1},    {"", "abc", 3},
      {"abc", "", 3},                {"ab", "ba", 2},                {"é", "e", 2},  // two bytes against one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(g::KeyDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
  }
}

TEST(ConfigKeysTest, NearestIsWithinTwoAndTheEarlierOnATie) {
  int64_t n = 0;
  // The fields share one target because only their names and order matter here.
  const json::Field fields[] = {{"retries", json::Int64(&n)}, {"entries", json::Int64(&n)},
                                {"page_size", json::Int64(&n)}};
  const struct {
    const char* key;
    const char* nearest;
  } cases[] = {
      {"rntries", "retries"},  // 1 from both: the earlier field
      {"entries_", "entries"},
      {"pagesize", "page_size"},
      {"size", ""},  // 5 away
  };
  for (const auto& c : cases) EXPECT_EQ(g::NearestKey(c.key, fields), c.nearest) << c.key;
}

// An empty object name drops the "in" part, and an empty nearest key drops the suggestion.
// Escaping the newline in the key keeps the message on one line.
TEST(ConfigKeysTest, LineNamesTheObjectAndQuotesKeys) {
  // The outer parentheses stop the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ((g::UnknownKey{"api_config", "page_sise", "page_size"}.Line("cfg.json")),
            "gatesync: cfg.json: unknown key \"page_sise\" in api_config (ignored; did you mean "
            "\"page_size\"?)\n");
  EXPECT_EQ((g::UnknownKey{"", "a\"\n", ""}.Line("c.json")),
            "gatesync: c.json: unknown key \"a\\\"\\n\" (ignored)\n");
}

}  // namespace

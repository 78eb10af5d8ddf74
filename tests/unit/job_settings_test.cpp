// Output mode from the file name, page-size normalisation and extra query
// parameters.
#include <gtest/gtest.h>

#include "g/sync.h"
#include "sdk/init.h"
#include "sdk/sync.h"

namespace {

// The ending has to include the dot: .xlsx alone gives xlsx, while the bare word xlsx gives csv.
TEST(OutputModeTest, ExtensionDecides) {
  const struct {
    const char* name;
    const char* mode;
  } cases[] = {
      {"out.xlsx", "xlsx"},      {"report.final.xlsx", "xlsx"}, {".xlsx", "xlsx"},
      {"dir\\out.xlsx", "xlsx"}, {"out.XLSX", "xlsx"},          {"a/b/out.xlsx", "xlsx"},
      {"out.Xlsx", "csv"},       {"out.xlsX", "csv"},           {"out", "csv"},
      {"out.", "csv"},           {"out.csv", "csv"},            {"out.txt", "csv"},
      {"out.xls", "csv"},        {"data.xlsx/out", "csv"},      {"out.xlsx/", "csv"},
      {"", "csv"},               {"xlsx", "csv"},               {"out.xlsx.csv", "csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(g::outputMode(c.name), c.mode) << c.name;
}

// Zero counts as unset and becomes 2000, and values above 10000 are lowered to 10000. Negative
// values pass through unchanged, down to INT64_MIN.
TEST(APIConfigTest, SetDefaultNormalisesPageSize) {
  const struct {
    int64_t given, used;
  } cases[] = {{0, 2000}, {1, 1}, {500, 500}, {10000, 10000}, {10001, 10000},
               {INT64_MAX, 10000}, {-1, -1}, {INT64_MIN, INT64_MIN}};
  for (const auto& c : cases) {
    sdk::APIConfig api;
    api.PageSize = c.given;
    api.SetDefault();
    EXPECT_EQ(api.PageSize, c.used) << c.given;
  }
}

// Insertion starts with b, yet a comes out first. A key with two values is written twice with the
// values in their given order, and a key with no values leaves no trace. The é is escaped as its
// two UTF-8 bytes.
TEST(APIConfigTest, ParamEncodeFormEncodesInKeyOrder) {
  sdk::APIConfig api;
  EXPECT_EQ(api.ParamEncode(), "");
  api.params["b"] = {"2", "x y"};
  api.params["a"] = {"1"};
  api.params["empty"] = {};
  api.params["k&=é"] = {"~-._/"};
  EXPECT_EQ(api.ParamEncode(), "a=1&b=2&b=x+y&k%26%3D%C3%A9=~-._%2F");
}

// Zero and negative limits become ten seconds. INT64_MAX is 9,223,372,036,854,775,807, so
// 9,223,372,036 seconds still fit as nanoseconds, and one second more is held at INT64_MAX.
TEST(TimeLimitTest, SecondsBecomeNanosecondsWithoutOverflow) {
  const struct {
    int64_t seconds, nanoseconds;
  } cases[] = {{0, 10'000'000'000}, {-5, 10'000'000'000}, {30, 30'000'000'000},
               {9'223'372'036, 9'223'372'036'000'000'000}, {9'223'372'037, INT64_MAX},
               {INT64_MAX, INT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(sdk::TimeoutNanoseconds(c.seconds), c.nanoseconds) << c.seconds;
}

}  // namespace

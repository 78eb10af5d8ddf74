// The job settings: page-size normalisation and extra query parameters.
#include <gtest/gtest.h>

#include "sdk/sync.h"

namespace {

// Checks how APIConfig settles its page size and encodes its params: 0 becomes 2000, larger values
// are held at 10000 and negative ones stay as given.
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

// Values of one key keep their order, and a key without values adds nothing.
TEST(APIConfigTest, ParamEncodeFormEncodesInKeyOrder) {
  sdk::APIConfig api;
  EXPECT_EQ(api.ParamEncode(), "");
  api.params["b"] = {"2", "x y"};
  api.params["a"] = {"1"};
  api.params["empty"] = {};
  api.params["k&=é"] = {"~-._/"};
  EXPECT_EQ(api.ParamEncode(), "a=1&b=2&b=x+y&k%26%3D%C3%A9=~-._%2F");
}

}  // namespace

// The page URL, the origin check and the page body.
#include <gtest/gtest.h>

#include "sdk/api.h"

namespace {

TEST(PageUrlTest, QueryJoinsByWhetherThePathHasOne) {
  const struct {
    const char* base;
    const char* path;
    int64_t num, size;
    const char* url;
  } cases[] = {
      {"https://gw", "/api/x", 1, 2000, "https://gw/api/x?pageNum=1&pageSize=2000"},
      {"https://gw", "/api/x?a=1", 2, 10, "https://gw/api/x?a=1&pageNum=2&pageSize=10"},
      {"https://gw", "/api/x?", 3, 10, "https://gw/api/x?&pageNum=3&pageSize=10"},
      {"https://gw/", "/api", 1, -1, "https://gw//api?pageNum=1&pageSize=-1"},
      {"https://gw?k=v", "/api", 1, 5, "https://gw?k=v/api?pageNum=1&pageSize=5"},
  };
  for (const auto& c : cases) EXPECT_EQ(sdk::pageUrl(c.base, c.path, c.num, c.size), c.url);
}

TEST(OriginCheckTest, TheTokenStaysWithTheGatewaysOrigin) {
  const struct {
    const char* base;
    const char* path;
    const char* error;  // nullptr: the URL may be requested
  } cases[] = {
      {"https://gw", "/api/x", nullptr},
      {"https://gw", "/api/x?a=1&b=@c", nullptr},
      {"https://gw/", "/api/x", nullptr},
      {"https://gw/prefix", "/api/x", nullptr},
      {"https://GW:443", "/api/x", nullptr},
      {"http://u:pw@127.0.0.1:8080", "/api/x", nullptr},
      {"https://gw", "/api x", nullptr},  // cannot be parsed, so never sent
      {"http://127.0.0.1:8080", "@127.0.0.2:8080/api/v1/x",
       "api path \"@127.0.0.2:8080/api/v1/x\" leads to http://127.0.0.2:8080, away from the "
       "gateway's origin http://127.0.0.1:8080; the token is not sent there"},
      {"http://127.0.0.1", ":9090/api",
       "api path \":9090/api\" leads to http://127.0.0.1:9090, away from the gateway's origin "
       "http://127.0.0.1:80; the token is not sent there"},
      {"https://gw", ".evil.example/x",
       "api path \".evil.example/x\" leads to https://gw.evil.example:443, away from the "
       "gateway's origin https://gw:443; the token is not sent there"},
      {"http:", "//evil/x",
       "api path \"//evil/x\" leads to http://evil:80, but the base URL \"http:\" has no origin "
       "to compare with; the token is not sent there"},
  };
  for (const auto& c : cases) {
    // The check is given the joined URL, as a request would use it; the page number and size stand
    // behind the host and cannot affect the result.
    const std::string url = sdk::pageUrl(c.base, c.path, 1, 10);
    base::Status s = sdk::checkOrigin(c.base, c.path, url);
    if (c.error == nullptr) {
      EXPECT_TRUE(s.ok()) << url << ": " << s.text();
    } else {
      EXPECT_EQ(s.text(), c.error) << url;
    }
  }
}

// Rows stay text and are not converted to numbers: 9007199254740993 is 2^53 + 1, which a double
// cannot hold, and still comes back digit for digit. A null page, null rows and a null totalNum
// are accepted and leave an empty list or 0.
TEST(PageBodyTest, RowsAndCountsDecode) {
  const struct {
    std::string data;
    // The text of each row without the white space around it: " null " in the first case is
    // expected as "null".
    std::vector<std::string> rows;
    int64_t total;
  } cases[] = {
      {R"({"totalNum":3,"pageSize":2,"pageNum":1,"rows":[{"a":1}, null ,[2]]})",
       {R"({"a":1})", "null", "[2]"}, 3},
      {R"({"Rows":[1]})", {"1"}, 0},
      {R"({"ROWS":[1],"rows":[2,3]})", {"2", "3"}, 0},
      {R"({"rows":[1],"rows":null})", {}, 0},
      {R"({"rows":[]})", {}, 0},
      {R"({"totalNum":null,"rows":null})", {}, 0},
      {R"({"totalNum":1})", {}, 1},
      {"null", {}, 0},
      {R"({"rows":[1e-400, 9007199254740993]})", {"1e-400", "9007199254740993"}, 0},
      // Numbers within a double's range, and texts that only read like numbers.
      {R"({"rows":[{"a":[1,-2.5,{"b":1e308,"c":[1e-400,-1e-999]}]},{"1e400":"[1e400]"}]})",
       {R"({"a":[1,-2.5,{"b":1e308,"c":[1e-400,-1e-999]}]})", R"({"1e400":"[1e400]"})"}, 0},
      {R"({"rows":[)" + std::string("9").append(299, '0') + "]}",
       {std::string("9").append(299, '0')}, 0},
  };
  for (const auto& c : cases) {
    // A new result for each case, so that the 0 expected for an absent totalNum cannot be left
    // over from the case before.
    sdk::DataResult page;
    base::Status s = sdk::decodeDataResult(c.data, &page);
    ASSERT_TRUE(s.ok()) << c.data << ": " << s.text();
    std::vector<std::string> rows;
    for (const auto& span : page.Rows.rows) {
      // A span is an offset and a length into Rows.text, so the text must stay alive and unchanged
      // while spans are in use.
      rows.push_back(page.Rows.text.substr(span.offset, span.length));
    }
    EXPECT_EQ(rows, c.rows) << c.data;
    EXPECT_EQ(page.TotalNum, c.total) << c.data;
  }
}

// One mismatch fails the page, and with two of them the one standing first in the text is named.
// The limit for row numbers is the range of a double, about 1.8e308: 1e309 and a 9 with 399 zeros
// are refused here, while 1e308 and a 9 with 299 zeros pass in the test above.
TEST(PageBodyTest, MismatchesFailThePage) {
  const struct {
    std::string data;
    // The whole message. It quotes a number as the page spells it, so 2E+400 keeps its capital E
    // and its plus sign.
    std::string error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"[]", "json: cannot unmarshal array into value of type DataResult"},
      {R"("")", "json: cannot unmarshal string into value of type DataResult"},
      {"7", "json: cannot unmarshal number 7 into value of type DataResult"},
      {R"({"rows":{}})", "json: cannot unmarshal object into DataResult.rows of type array"},
      {R"({"totalNum":2.5,"rows":[1]})",
       "json: cannot unmarshal number 2.5 into DataResult.totalNum of type int64"},
      {R"({"totalNum":"10"})", "json: cannot unmarshal string into DataResult.totalNum of type int64"},
      {R"({"pageNum":1e3})", "json: cannot unmarshal number 1e3 into DataResult.pageNum of type int64"},
      {R"({"pageSize":true})", "json: cannot unmarshal bool into DataResult.pageSize of type int64"},
      // Every number of the rows must fit a double, however deep and long; a
      // key or a string that reads like a number is no number.
      {R"({"rows":[{"a":[1e400]}]})",
       "json: cannot unmarshal number 1e400 into DataResult.rows of type float64"},
      {R"({"rows":[{"a":[1, {"x": ["y", 2E+400]}]}]})",
       "json: cannot unmarshal number 2E+400 into DataResult.rows of type float64"},
      {R"({"rows":[{"a":-1e400,"b":1e999}]})",
       "json: cannot unmarshal number -1e400 into DataResult.rows of type float64"},
      {R"({"rows":[{"\"":1e309}]})",
       "json: cannot unmarshal number 1e309 into DataResult.rows of type float64"},
      {R"({"rows":[{"a":)" + std::string("9").append(399, '0') + "}]}",
       "json: cannot unmarshal number " + std::string("9").append(399, '0') +
           " into DataResult.rows of type float64"},
      {R"({"rows":{},"totalNum":2.5})",
       "json: cannot unmarshal object into DataResult.rows of type array"},
  };
  for (const auto& c : cases) {
    sdk::DataResult page;
    EXPECT_EQ(sdk::decodeDataResult(c.data, &page).text(), c.error) << c.data;
  }
}

}  // namespace

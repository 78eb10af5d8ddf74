// The page index against a straightforward decoding of the same text (walk
// the members, check the numbers, then list the rows and their keys): both
// must agree on every row, every key, the first row that is not an object,
// and every error.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "../../support/page_decode_paths.h"
#include "platform/json.h"
#include "platform/json_binder.h"
#include "sdk/api.h"
#include "sdk/parse.h"

namespace {

PageFacts DecodeData(const std::string& text) {
  sdk::DataResult page;
  PageFacts d;
  if (base::Status s = sdk::decodeDataResult(text, &page); !s.ok()) return Failed(s.text());
  DescribePage(page, &d);
  return d;
}

// Rows whose members come in changing orders, go missing, repeat, nest and
// carry escapes: what defeats a decoder that trusts the previous row.
std::string MixedPage(int rows) {
  // Escaped keys, among them two that differ only past a backslash, so that
  // a key is never taken for another by its bytes alone; and keys whose
  // tokens end just before, at and just after 16 bytes, where the compare of
  // a token changes from one vector load to a byte compare, one of them the
  // start of another.
  const char* const kKeys[] = {"id", "abcdefghijklmno", "abcdefghijklmnop", "name", "a\\u0062",
                               "ab", "n", "\\u00e9t\\u00e9", "z", "a\\\\", "a\\\"",
                               "abcdefghijklm", "abcdefghijklmn"};
  const char* const kValues[] = {"1", "-0.5", "\"x, \\\"y\\\"\"", "null", "true", "[1,[2e3]]",
                                 "{\"k\":{\"z\":1,\"a\":2}}", "\"\\u4e2d\\n\"", "1e-400"};
  uint64_t state = 42;
  const auto next = [&](uint64_t n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 33) % n;
  };
  std::string text = "{\"totalNum\":9,\"rows\":[";
  for (int r = 0; r < rows; ++r) {
    if (r > 0) text += r % 5 == 0 ? " ,\n " : ",";
    if (next(40) == 0) {
      text += "null";
      continue;
    }
    text += "{";
    const uint64_t members = next(6) + 1;
    const uint64_t shift = next(8) == 0 ? next(std::size(kKeys)) : 0;  // most rows keep one order
    for (uint64_t m = 0; m < members; ++m) {
      if (m > 0) text += ",";
      text += std::string("\"") + kKeys[(m + shift) % std::size(kKeys)] + "\":" +
              kValues[next(std::size(kValues))];
    }
    text += "}";
  }
  return text + "]}";
}

TEST(PageDecodeTest, TheIndexAgreesWithAStraightforwardDecoding) {
  const std::string cases[] = {
      R"({"rows":[{"a":1,"b":"x"},{"b":2,"a":3},null,{"c":{"d":[1,2e5]}}]})",
      R"({"rows":[{"a":1}],"rows":[{"b":2}]})",
      R"({"rows":[{"a":1}],"ROWS":null})",
      R"({"Rows":[1,"x",[1],true,{"k":1}]})",
      R"({"rows":[{"a":1},{"a":{"b":1e400}}]})",
      R"({"rows":[{"a":1},1e999,{"b":2}]})",
      R"({"rows":["x",-1e400]})",
      R"({"totalNum":1e3,"rows":[]})",
      R"({"rows":[{"a":2e400}],"totalNum":"7"})",
      " { \"rows\" : [ { \"a\" : 1 , \"b\" : [ ] } , { } , null ] , \"totalNum\" : 2 } ",
      R"({"rows":[{"\u0061":1,"a":2},{"x\"y":3,"\u00e9":4}]})",
      R"({"rows":[{"a":1,"b":2},{"a":1},{"b":1,"a":2,"c":3},{"c":1,"c":2}]})",
      R"({"rows":{"a":1}})",
      R"({"rows":"[]"})",
      R"({"rows":[]})",
      R"({"pageNum":1})",
      R"(null)",
      R"([{"a":1}])",
      "{\"rows\":[{\"n\":1" + std::string(400, '0') + "}]}",
      "{\"rows\":[{\"n\":0." + std::string(400, '0') + "1}]}",
      MixedPage(2000),
  };
  for (const std::string& text : cases) {
    ASSERT_TRUE(json::Validate(text).ok()) << text;
    const PageFacts expected = ReadDataStraightforwardly(text);
    // The data text alone, as the table writers' tests hand it in.
    EXPECT_EQ(DecodeData(text), expected) << text.substr(0, 200);
    // The same text as the data of an envelope, indexed in the envelope's pass.
    const std::string body = R"({"errCode":0,"data":)" + text + R"(,"requestId":"r"})";
    const ClientPage client = DecodeBodyAsTheClient(body);
    EXPECT_EQ(static_cast<const PageFacts&>(client), ReadBodyStraightforwardly(body))
        << text.substr(0, 200);
    // Rows are never read a second time.
    EXPECT_TRUE(client.rows.empty() || client.indexed) << text.substr(0, 200);
  }
}

// The client indexes a page's rows in the pass that checks the envelope.
// Which array that is must follow the binding rules (the last "data", the
// last "rows", keys matched ignoring case), and its index must be what a
// straightforward reading finds.
TEST(PageDecodeTest, TheRowsIndexedWithTheEnvelopeAreThePages) {
  const struct {
    std::string body;
    bool indexed;  // the rows come from the index built with the envelope
  } cases[] = {
      {R"({"errCode":0,"data":{"totalNum":2,"rows":[{"a":1},{"b":"x"}]}})", true},
      {R"({"data":{"rows":[1]},"data":{"rows":[2,3]}})", true},
      {R"({"data":{"rows":[1e999]},"data":{"rows":[2]}})", true},
      {R"({"data":{"rows":[2]},"data":{"rows":[1e999]}})", true},
      {R"({"data":{"rows":[1]},"DATA":{"totalNum":1}})", false},
      {R"({"data":{"rows":[1]},"data":null})", false},
      {R"({"data":{"rows":[1],"rows":null}})", true},
      {R"({"data":{"rows":[1],"Rows":[4,5]}})", true},
      {R"({"data":{"rows":[1],"extra":[1e999],"more":{"rows":[9]}}})", true},
      {R"({"data":{"rows":[{"a":[1e400]}]}})", true},
      {R"({"other":{"rows":[1e999]},"data":{"rows":[7]}})", true},
      {R"({"Data":{"ROWS":[{"k":1}]}})", true},
      {"{\"data\":{\"row\xC5\xBF\":[{\"k\":1}]}}", true},
      {R"({"data":{"rows":[{"k":1,"k":2}]}})", true},
      {R"({"data":{"rows":[]}})", true},
      {R"({"data":{"rows":{"a":1}}})", false},
      {R"({"data":[{"rows":[1]}]})", false},
      {R"({"data":"{"rows":[1]}"})", false},
      {R"({"errCode":1,"data":{"rows":[1]}})", true},
      {R"( { "data" : { "rows" : [ { "a" : 1 } , null , 2 ] } } )", true},
      {R"({"data":{"rows":[1]},"errCode":"x"})", false},
      {R"({"data":{"rows":[1,]}})", false},
      {R"({"data":{"rows":[{"a":1},{"b":2,"a":3},{"a":4,"b":{"c":5}}]}})", true},
  };
  for (const auto& c : cases) {
    const ClientPage client = DecodeBodyAsTheClient(c.body);
    EXPECT_EQ(static_cast<const PageFacts&>(client), ReadBodyStraightforwardly(c.body)) << c.body;
    EXPECT_EQ(client.indexed, c.indexed) << c.body;
  }
}

// Finding columns through the previous row's key order must place every value
// where a lookup of each key would, also when orders change from row to row.
TEST(PageDecodeTest, ColumnsAgreeWithALookupOfEveryKey) {
  sdk::DataResult page;
  ASSERT_TRUE(sdk::decodeDataResult(MixedPage(2000), &page).ok());
  sdk::RowList rows;
  rows.Append(std::move(page.Rows));
  sdk::Header header;
  ASSERT_TRUE(sdk::collectHeader(rows, &header).ok());
  sdk::RowFlattener flattener(header);
  ASSERT_EQ(rows.pages().size(), 1u);
  const sdk::KeptPage& kept = rows.pages()[0];
  for (size_t index = 0; index < kept.rows.size(); ++index) {
    const std::string_view row = kept.text.substr(kept.rows[index].offset, kept.rows[index].length);
    std::vector<std::string_view> expected(header.keys.size());
    if (json::KindOf(row) == json::Kind::kObject) {
      for (json::MemberReader m(row); m.Next();) expected[header.column.at(m.key())] = m.value();
    }
    const std::span<const std::string_view> values = flattener.Values(row);
    EXPECT_EQ(std::vector<std::string_view>(values.begin(), values.end()), expected)
        << "row " << index << ": " << row;
  }
}

}  // namespace

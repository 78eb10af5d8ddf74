// The one-pass page decoding against a straightforward decoding of the same
// text (walk the members, check the numbers, then list the rows and their
// keys): both must agree on every row, every key, the first row that is not
// an object, and every error.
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

using Decoded = PageFacts;

Decoded Failed(std::string error) {
  Decoded d;
  d.error = std::move(error);
  return d;
}

Decoded Straightforward(const std::string& text) {
  Decoded d;
  const std::string_view value = json::TrimJsonSpace(text);
  if (value.empty()) {
    d.error = "unexpected end of JSON input";
    return d;
  }
  if (json::KindOf(value) == json::Kind::kNull) return d;
  if (json::KindOf(value) != json::Kind::kObject) {
    return Failed(json::MismatchError(value, "value", "DataResult").text());
  }
  static constexpr std::array<std::string_view, 4> kFields = {"totalNum", "pageSize", "pageNum",
                                                              "rows"};
  std::string_view ignored;
  const json::Field fields[] = {{kFields[0], json::Raw(&ignored)},
                                {kFields[1], json::Raw(&ignored)},
                                {kFields[2], json::Raw(&ignored)},
                                {kFields[3], json::Raw(&ignored)}};
  std::vector<std::string_view> rows;
  for (json::MemberReader m(value); m.Next();) {
    const json::Field* match = json::MatchField(m.key(), fields);
    const int field = match == nullptr ? -1 : static_cast<int>(match - fields);
    const json::Kind kind = json::KindOf(m.value());
    if (field == 3) {
      rows.clear();
      if (kind == json::Kind::kNull) continue;
      if (kind != json::Kind::kArray) {
        return Failed(json::MismatchError(m.value(), "DataResult.rows", "array").text());
      }
      if (base::Status s = json::CheckNumbersFitDouble(m.value(), "DataResult.rows"); !s.ok()) {
        return Failed(s.text());
      }
      for (json::ElementReader e(m.value()); e.Next();) rows.push_back(e.value());
      continue;
    }
    if (field < 0 || kind == json::Kind::kNull) continue;
    int64_t n;
    if (kind != json::Kind::kNumber || !json::ParseInt64(m.value(), &n)) {
      return Failed(json::MismatchError(m.value(), "DataResult." + std::string(kFields[field]),
                                        "int64")
                        .text());
    }
    if (field == 0) d.total = n;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    d.rows.emplace_back(rows[i]);
    const json::Kind kind = json::KindOf(rows[i]);
    if (kind == json::Kind::kObject) {
      for (json::MemberReader m(rows[i]); m.Next();) d.keys.emplace(m.key());
    } else if (kind != json::Kind::kNull && d.bad_row < 0) {
      d.bad_row = static_cast<int64_t>(i);
      d.bad_kind = kind;
    }
  }
  return d;
}

Decoded OnePass(const std::string& text) {
  sdk::DataResult page;
  Decoded d;
  if (base::Status s = sdk::decodeDataResult(text, &page); !s.ok()) return Failed(s.text());
  DescribePage(page, &d);
  return d;
}

// Rows whose members come in changing orders, go missing, repeat, nest and
// carry escapes: what defeats a decoder that trusts the previous row.
std::string MixedPage(int rows) {
  // Escaped keys, among them two that differ only past a backslash, so that
  // a key is never taken for another by its bytes alone.
  const char* const kKeys[] = {"id", "name", "a\\u0062", "ab",  "n", "\\u00e9t\\u00e9",
                               "z",  "a\\\\",  "a\\\""};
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
    const uint64_t shift = next(8) == 0 ? next(7) : 0;  // most rows keep one order
    for (uint64_t m = 0; m < members; ++m) {
      if (m > 0) text += ",";
      text += std::string("\"") + kKeys[(m + shift) % std::size(kKeys)] + "\":" +
              kValues[next(std::size(kValues))];
    }
    text += "}";
  }
  return text + "]}";
}

TEST(PageDecodeTest, OnePassAgreesWithAStraightforwardDecoding) {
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
    EXPECT_EQ(OnePass(text), Straightforward(text)) << text.substr(0, 200);
  }
}

// The client takes a page's rows from what the check of the envelope
// recorded in its pass. Which array that is must follow the binding rules
// (the last "data", the last "rows", keys matched ignoring case), and what it
// recorded must be what reading the rows again finds.
TEST(PageDecodeTest, RowsRecordedWithTheEnvelopeAgreeWithReadingThemAgain) {
  const struct {
    std::string body;
    bool recorded;  // the recorded rows are the page's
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
    const DecodedPage read = DecodePageBody(c.body, false);
    const DecodedPage recorded = DecodePageBody(c.body, true);
    EXPECT_TRUE(recorded.SamePage(read)) << c.body;
    EXPECT_EQ(recorded.recorded, c.recorded) << c.body;
  }
  // Every page of the table above, as the data of an envelope.
  for (const std::string& data : {MixedPage(2000), std::string(R"({"rows":[{"a":1},2e400]})"),
                                  std::string(R"({"Rows":[1,"x",[1],true,{"k":1}]})")}) {
    const std::string body = R"({"errCode":0,"data":)" + data + R"(,"requestId":"r"})";
    const DecodedPage recorded = DecodePageBody(body, true);
    EXPECT_TRUE(recorded.recorded) << data.substr(0, 200);
    EXPECT_TRUE(recorded.SamePage(DecodePageBody(body, false))) << data.substr(0, 200);
    const Decoded straight = Straightforward(data);
    EXPECT_EQ(recorded.error.empty() ? "" : recorded.error.substr(6), straight.error);
    EXPECT_EQ(std::set<std::string>(recorded.keys), straight.keys);
    EXPECT_EQ(recorded.rows, straight.rows);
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
  int64_t index = 0;
  rows.ForEach([&](std::string_view row) {
    std::vector<std::string_view> expected(header.keys.size());
    if (json::KindOf(row) == json::Kind::kObject) {
      for (json::MemberReader m(row); m.Next();) expected[header.column.at(m.key())] = m.value();
    }
    const std::span<const std::string_view> values = flattener.Values(row);
    EXPECT_EQ(std::vector<std::string_view>(values.begin(), values.end()), expected)
        << "row " << index << ": " << row;
    ++index;
  });
}

}  // namespace

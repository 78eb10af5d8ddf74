// CSV records rendered in one walk over each row must match, byte for byte,
// the fields made value by value: the cell text, quoted where it needs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json.h"
#include "sdk/csv_rows.h"
#include "sdk/parse.h"
#include "support/byte_pieces.h"
#include "support/csv_reference.h"
#include "support/repeat.h"

namespace {

// Renders `row` alone (each string's UTF-8 checked as it is read) and as a
// page of one row (checked at once first, and where it passes not again):
// both as the reference has it.
void ExpectRecord(sdk::CsvRowRenderer& renderer, const sdk::Header& header,
                  const std::string& row, sdk::CellValues cells = sdk::CellValues::kText) {
  const std::string want = ReferenceCsvRecord(header, row, cells);
  std::string out;
  renderer.Append(row, &out);
  ASSERT_EQ(out, want) << row;
  const sdk::RowSpan span{0, static_cast<uint32_t>(row.size())};
  out.clear();
  renderer.Append(row, std::span<const sdk::RowSpan>(&span, 1), &out);
  ASSERT_EQ(out, want) << "as a page: " << row;
}

// Values whose text is copied straight from the page where it can be, and
// decoded where it must be, at every offset from the scanner's 16-byte steps.
TEST(CsvRowRendererTest, RecordsMatchTheCellTextOfEachValue) {
  const std::vector<std::string> values = {
      R"("")", R"("x")", R"("exactly sixteen!")", R"("fifteen chars..")",
      R"("seventeen chars..")", R"("a comma, in the middle")",
      R"("the comma sits at the far end of it, after 32 bytes,")", R"(",")",
      R"("北京市朝阳区建国路 88 号，A 座")", R"("Zoë Müller and José García")",
      R"("emoji 😀 beyond the basic plane 😀😀")",
      // Bytes that are not UTF-8 become U+FFFD.
      "\"bad \xff byte\"", "\"cut \xe5\x8c\"", "\"surrogate \xed\xa0\x80 bytes\"",
      "\"overlong \xc0\xaf slash\"", "\"0123456789abcde\xe5\x8c\x97 crossing\"",
      "\"0123456789abcd\xf0\x9f\x98\x80 crossing\"",
      // Escapes are decoded.
      R"("line\nbreak")", R"("a \"quoted\" word")", R"("\\.")", R"("\u00e9t\u00e9")",
      R"("\u0022 \u002c \r\n \/ \b\f \u0000 \ud83d\ude00 \udc00")", R"("\u0020lead")",
      R"("\"")", R"("\\")", R"("end \\.")", R"("中文\n中文，逗号")", R"("\u4e2d, 0123456789abcdef")",
      R"("lone \ud800 surrogate")", R"("tab\there")",
      // A field may not start with white space unquoted.
      R"(" leading space")", "\"\xe3\x80\x80ideographic space\"", "\"\xc2\xa0no-break\"",
      "\"\xe2\x80\x83" "em space, comma\"", R"("trailing space ")",
      // Everything else.
      "0", "-0", "1.50", "1e5", "20231205", "9007199254740993", "-1.25e-7", "true", "false",
      "1000000", "-1234567", "-20231205", "12345678901234567890", "100000000000000000000000",
      "null", R"({"z":1,"a":[true,"x, y"]})", "[]", "{}", R"(["a\"b"])",
      // Objects of scalars with plain keys in order are laid out in one walk;
      // any other object the general way.
      R"({"city":"北京","street":"Nanjing Road 1200, Unit 5"})",
      R"({"a":1,"b":true,"c":null,"d":-1.50,"e":"x","f":false,"g":20231205,"h":1e5})",
      R"({"a":-1000000,"b":12345678901234567890,"c":1234567.0})",
      R"({ "a" : 1 , "b" : "y" })", R"({"":1,"a":" lead"})", R"({"a,b":"k"})",
      R"({"b":1,"a":2})", R"({"a":1,"a":2})", R"({"a":{"b":1}})", R"({"a":[1]})",
      R"({"a":"x\ny"})", R"({"a":"say \"hi\""})", R"({"\u0061":1})", "{\"a\":\"bad \xff\"}",
      "{\"\xff\":1}", R"("")", R"({"a":""})", R"([""])",
      // JSON text of arrays and objects: white space, escapes, bad bytes in
      // keys and values, nesting.
      "[ 1 ,\n\t\"a, b\" , [ ] , { } ]", R"({"a" : {"b" : [null, true, 1.50, -0, 1E+3]}})",
      R"({"k\"ey" : "v\u00e9\n\/" , "k\"ey" : "\\"})", "[\"bad \xff\", {\"\xc0\": \"\xed\xa0\x80\"}]",
      R"(["\" , \"", "\\\""])",
      // Longer than the room a field starts with, in every byte class.
      R"([{"a long key, longer than the room that a field starts with" : "and a value \"quoted\" that is long too"}, ")" +
          std::string(200, 'x') + "\"]",
      "[\"" + std::string(100, '\xff') + "\", \"" + std::string(30, 'q') + "\"]",
      "{\"k\":\"" + std::string(50, '\xe5') + "\\\"" + std::string(70, ' ') + "\"}",
      // Escapes one after another, each growing the field by three bytes.
      "[\"" + Repeat("\\\"", 200) + "\"]",
  };
  const sdk::Header header = MakeHeader({"a", "pad", "v", "z"});
  for (const sdk::CellValues cells : {sdk::CellValues::kText, sdk::CellValues::kJson}) {
    sdk::CsvRowRenderer renderer(header, cells);
    for (const std::string& value : values) {
      for (size_t pad = 0; pad < 33; ++pad) {
        const std::string padding(pad, 'p');
        // The value first, in the middle and last in its row.
        for (const std::string& row :
             {R"({"v":)" + value + R"(,"pad":")" + padding + R"(","a":1})",
              R"({"pad":")" + padding + R"(","v":)" + value + R"(,"z":2})",
              R"({"pad":")" + padding + R"(","v":)" + value + "}"}) {
          ASSERT_TRUE(json::Validate(row).ok()) << row;
          ExpectRecord(renderer, header, row, cells);
        }
      }
    }
  }
}

// Boundary bytes of every UTF-8 class, a space and a comma, alone and in
// sequences, inside, across and after a sixteen-byte block of a string's
// raw text, first in its field and not.
TEST(CsvRowRendererTest, RawTextAgreesAtEveryByteBoundary) {
  const unsigned char bytes[] = {' ',  ',',  'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                 0xC1, 0xC2, 0xDF, 0xE0, 0xE3, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  const std::vector<std::string> pieces = BytePieces(bytes);
  const sdk::Header header = MakeHeader({"a", "v"});
  sdk::CsvRowRenderer renderer(header);
  for (const std::string& piece : pieces) {
    for (const size_t before : {0u, 1u, 14u, 15u, 17u}) {
      for (const size_t after : {0u, 20u}) {
        const std::string row = R"({"v":")" + std::string(before, 'x') + piece +
                                std::string(after, 'y') + R"(","a":1})";
        ASSERT_NO_FATAL_FAILURE(ExpectRecord(renderer, header, row))
            << "before=" << before << " piece=" << testing::PrintToString(piece);
      }
    }
  }
}

TEST(CsvRowRendererTest, RowsLayOutUnderTheHeader) {
  const struct {
    std::vector<std::string> keys;
    std::vector<std::string> rows;
    const char* csv;
  } cases[] = {
      // Key orders that change from row to row, a missing key, a repeated key.
      {{"a", "b", "c"},
       {R"({"c":3,"a":1,"b":2})", R"({"a":4,"c":6})", R"({"b":8,"c":9,"a":7})",
        R"({"a":1,"a":"later"})"},
       "1,2,3\n4,,6\n7,8,9\nlater,,\n"},
      // A null row, and a lone empty field written "".
      {{"a"}, {"null", R"({})", R"({"a":""})", R"({"a":"x"})"}, "\"\"\n\"\"\n\"\"\nx\n"},
      // A key with an escape is read and looked up.
      {{"a\"b", "c"}, {R"({"a\"b":1,"c":2})", R"({"c":3,"a\u0022b":4})"}, "1,2\n4,3\n"},
      // White space between the tokens of a row.
      {{"a", "b"}, {"{ \"a\" : \"x, y\" ,\n\t\"b\" : [ 1 , 2 ] }"}, "\"x, y\",[1 2]\n"},
  };
  for (const auto& c : cases) {
    const sdk::Header header = MakeHeader(c.keys);
    sdk::CsvRowRenderer renderer(header);
    std::string out;
    for (const std::string& row : c.rows) renderer.Append(row, &out);
    EXPECT_EQ(out, c.csv);
  }
}

// With "cell_values": "json" the fields hold JSON text, quoted where CSV
// needs it: an object's quotes doubled, null the empty field, the empty
// string the quoted empty field.
TEST(CsvRowRendererTest, JsonCellsAreQuotedWhereTheyMustBe) {
  const sdk::Header header = MakeHeader({"a", "b", "c", "d"});
  sdk::CsvRowRenderer renderer(header, sdk::CellValues::kJson);
  std::string out;
  for (const char* row : {R"({"a":null,"b":20231212,"c":{"x" : "1,2"},"d":[1, 2]})",
                          R"({"a":[],"b":1.50,"c":{},"d":"\\."})", "null", R"({"d":null})",
                          "{\"a\":[\"\xff\"],\"b\":-0,\"c\":[\"\\\"\"]}",
                          R"({"a":"","b":"","d":""})"}) {
    renderer.Append(row, &out);
  }
  EXPECT_EQ(out,
            ",20231212,\"{\"\"x\"\":\"\"1,2\"\"}\",\"[1,2]\"\n"
            "[],1.50,{},\"\\.\"\n"
            ",,,\n"
            ",,,\n"
            "\"[\"\"\xEF\xBF\xBD\"\"]\",-0,\"[\"\"\\\"\"\"\"]\",\n"
            "\"\",\"\",,\"\"\n");
}

}  // namespace

#include "platform/cell_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "platform/json.h"

namespace {

std::string Double(double x) {
  std::string out;
  cell_text::AppendDouble(x, &out);
  return out;
}

std::string Number(std::string_view literal) {
  std::string out;
  cell_text::AppendNumber(literal, &out);
  return out;
}

std::string Value(std::string_view value) {
  EXPECT_TRUE(json::Validate(value).ok()) << value;
  std::string out;
  cell_text::AppendValue(value, &out);
  return out;
}

struct DoubleCase {
  double x;
  const char* text;
};

TEST(TextTest, DoubleForms) {
  const DoubleCase cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {12, "12"},
      {100000, "100000"},
      {123456, "123456"},
      {999999, "999999"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {20231205, "2.0231205e+07"},
      {-20231205, "-2.0231205e+07"},
      {4294967296, "4.294967296e+09"},
      {123456789012, "1.23456789012e+11"},
      {123456.7, "123456.7"},
      {1234567.5, "1.2345675e+06"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {0.00001, "1e-05"},
      {2.5e-5, "2.5e-05"},
      {1e20, "1e+20"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {-1.5, "-1.5"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-0.00012, "-0.00012"},
      {100.25, "100.25"},
  };
  for (const DoubleCase& c : cases) {
    EXPECT_EQ(Double(c.x), c.text) << "x=" << c.x;
  }
}

struct LiteralCase {
  const char* literal;
  const char* text;
};

TEST(TextTest, NumberLiterals) {
  const LiteralCase cases[] = {
      // Integer literals keep every significant digit, even past 2^53.
      {"0", "0"},
      {"-0", "-0"},
      {"7", "7"},
      {"-7", "-7"},
      {"100", "100"},
      {"120000", "120000"},
      {"999999", "999999"},
      {"1000000", "1e+06"},
      {"1000001", "1.000001e+06"},
      {"-20231205", "-2.0231205e+07"},
      {"9007199254740993", "9.007199254740993e+15"},
      {"-9007199254740993", "-9.007199254740993e+15"},
      {"12345678901234567890", "1.234567890123456789e+19"},
      {"100000000000000000000000", "1e+23"},
      // Anything else goes through the nearest double.
      {"1.0", "1"},
      {"-1.0", "-1"},
      {"1e3", "1000"},
      {"1E2", "100"},
      {"2.50", "2.5"},
      {"0.1", "0.1"},
      {"0.0", "0"},
      {"-0.0", "-0"},
      {"1e6", "1e+06"},
      {"123456.7", "123456.7"},
      {"-1.5e-7", "-1.5e-07"},
      {"9007199254740993.0", "9.007199254740992e+15"},
      {"1e-400", "0"},
      {"-1e-400", "-0"},
  };
  for (const LiteralCase& c : cases) {
    EXPECT_EQ(Number(c.literal), c.text) << "literal=" << c.literal;
  }
}

// Below 2^53 every integer is exact as a double, so both paths must agree.
TEST(TextTest, SmallIntegerLiteralsMatchTheirDouble) {
  constexpr int64_t kLimit = int64_t{1} << 53;
  std::mt19937_64 rng(20231205);
  std::uniform_int_distribution<int64_t> any(-(kLimit - 1), kLimit - 1);
  std::uniform_int_distribution<int> digits(1, 16);
  for (int i = 0; i < 20000; ++i) {
    // Mix full-width values with short ones and round ones (trailing zeros).
    int64_t n = any(rng);
    if (i % 3 == 1) n %= static_cast<int64_t>(std::pow(10, digits(rng)));
    if (i % 3 == 2) n = (n % 100) * static_cast<int64_t>(std::pow(10, digits(rng) % 14));
    ASSERT_EQ(Number(std::to_string(n)), Double(static_cast<double>(n))) << n;
  }
  for (const int64_t n : {kLimit - 1, -(kLimit - 1), int64_t{999999}, int64_t{1000000}}) {
    EXPECT_EQ(Number(std::to_string(n)), Double(static_cast<double>(n))) << n;
  }
}

// A literal with a fraction is rendered from its nearest double; short ones
// are laid out from their own digits, which must give the same text.
TEST(TextTest, DecimalLiteralsMatchTheirDouble) {
  std::mt19937_64 rng(20240611);
  std::uniform_int_distribution<int> length(1, 19);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> coin(0, 3);
  for (int i = 0; i < 20000; ++i) {
    // Digit runs of every length, zeros often, around a point placed anywhere.
    std::string literal = coin(rng) == 0 ? "-" : "";
    const int integer = length(rng) % 8;
    const int fraction = length(rng);
    literal.push_back(integer == 0 ? '0' : static_cast<char>('1' + digit(rng) % 9));
    for (int k = 1; k < integer; ++k) {
      literal.push_back(coin(rng) == 0 ? '0' : static_cast<char>('0' + digit(rng)));
    }
    literal.push_back('.');
    for (int k = 0; k < fraction; ++k) {
      literal.push_back(coin(rng) == 0 ? '0' : static_cast<char>('0' + digit(rng)));
    }
    double x = 0;
    ASSERT_TRUE(json::ParseDouble(literal, &x)) << literal;
    ASSERT_EQ(Number(literal), Double(x)) << literal;
  }
  const char* const edges[] = {"0.000000000000000000000000001", "123456789012345.0",
                               "1234567890123456.0", "0.1234567890123456", "999999.5",
                               "1000000.0", "0.00001", "0.0001", "-0.00", "100.000",
                               "0.000123", "-0.0000123", "1234567.5", "123456.123456789",
                               "-123456.1234567891", "0.1000000000000001"};
  for (const char* literal : edges) {
    double x = 0;
    ASSERT_TRUE(json::ParseDouble(literal, &x)) << literal;
    EXPECT_EQ(Number(literal), Double(x)) << literal;
  }
}

// ScanNumber finds where a literal ends inside its row, and calls a literal
// verbatim exactly where AppendNumber leaves it unchanged.
TEST(TextTest, ScanNumberMeasuresAndJudgesInOnePass) {
  const struct {
    const char* literal;
    bool own;
  } cases[] = {
      {"0", true},          {"-0", true},        {"42", true},         {"999999", true},
      {"1000000", false},   {"-123456", true},   {"0.5", true},        {"-0.25", true},
      {"0.0001", true},     {"0.00001", false},  {"1.50", false},      {"123456.789", true},
      {"1234567.5", false}, {"1.00000000000001", true},                {"1.000000000000001", false},
      {"1e5", false},       {"-2.5E-3", false},  {"7e+2", false},      {"0.1e1", false},
  };
  for (const auto& c : cases) {
    for (const char* after : {"", ",", "}", " ,"}) {
      bool own = !c.own;
      const std::string text = std::string(c.literal) + after;
      EXPECT_EQ(cell_text::ScanNumber(text, &own), std::strlen(c.literal)) << text;
      EXPECT_EQ(own, c.own) << text;
    }
    if (c.own) {
      EXPECT_EQ(Number(c.literal), c.literal);
    }
  }
}

// The significant digits of a rendered number: sign, point, exponent and the
// zeros around the digits removed.
std::string SignificantDigits(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  s = s.substr(0, s.find('e'));
  std::string digits;
  for (const char c : s) {
    if (c != '.') digits.push_back(c);
  }
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

TEST(TextTest, RandomDoublesRoundTripInTheirForm) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 200000; ++i) {
    const double x = std::bit_cast<double>(rng());
    if (!std::isfinite(x) || x == 0) continue;
    const std::string s = Double(x);

    double back = 0;
    const auto parsed = std::from_chars(s.data(), s.data() + s.size(), back);
    ASSERT_EQ(parsed.ec, std::errc()) << s;
    ASSERT_EQ(parsed.ptr, s.data() + s.size()) << s;
    ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(x)) << s;

    // The shortest digits and their exponent, as the library sees them.
    char buf[32];
    const auto sci = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string_view ref(buf, static_cast<size_t>(sci.ptr - buf));
    const size_t e = ref.find('e');
    const int exponent = std::stoi(std::string(ref.substr(e + 1)));
    ASSERT_EQ(SignificantDigits(s), SignificantDigits(ref)) << s;

    const size_t mark = s.find('e');
    ASSERT_EQ(mark != std::string::npos, exponent < -4 || exponent >= 6) << s;
    const std::string_view mantissa = std::string_view(s).substr(0, mark);
    if (mantissa.find('.') != std::string_view::npos) {
      ASSERT_NE(mantissa.back(), '0') << s;
      ASSERT_NE(mantissa.back(), '.') << s;
    }
    if (mark != std::string::npos) {
      ASSERT_GE(s.size() - mark, 4u) << s;  // e, sign, at least two digits
    }
  }
}

struct ValueCase {
  const char* json;
  const char* text;
};

TEST(TextTest, ValueText) {
  const ValueCase cases[] = {
      {R"("plain")", "plain"},
      {R"("say \"hi\"\n")", "say \"hi\"\n"},
      {R"("\u00e9")", "\xC3\xA9"},
      {R"("")", ""},
      {"12", "12"},
      {"1.0", "1"},
      {"20231205", "2.0231205e+07"},
      {"true", "true"},
      {"false", "false"},
      {"null", "<nil>"},
      {"[]", "[]"},
      {"{}", "map[]"},
      {R"({"b":1,"a":"x"})", "map[a:x b:1]"},
      {R"([1,"a",null])", "[1 a <nil>]"},
      {R"({"n":1234567,"m":{}})", "map[m:map[] n:1.234567e+06]"},
      {R"(["a b","c"])", "[a b c]"},
      {R"([true,[2.5,null]])", "[true [2.5 <nil>]]"},
      {R"({"z":1,"a":2})", "map[a:2 z:1]"},
      {R"({ "z" : [ 1 , 2 ] , "a" : { "k" : "v" } })", "map[a:map[k:v] z:[1 2]]"},
      // Keys sort by unsigned bytes: "" < "B" < "a" < "a1" < "ab" < "é".
      {R"({"é":6,"ab":5,"a1":4,"a":3,"B":2,"":1})", "map[:1 B:2 a:3 a1:4 ab:5 \xC3\xA9:6]"},
      // A repeated key keeps its later value, whether or not it was escaped.
      {R"({"a":1,"a":2})", "map[a:2]"},
      {R"({"a":1,"b":0,"a":2,"a":3})", "map[a:3 b:0]"},
      {R"({"a":1,"\u0061":2})", "map[a:2]"},
      {R"({"\u0061":1,"a":2})", "map[a:2]"},
      // Escaped keys, short and long, must survive until the sort is done.
      {R"({"\u0063":3,"\u0062":2,"\u0061":1})", "map[a:1 b:2 c:3]"},
      {R"({"z\u0020long key that does not fit inline":1,"a\u0020long key that does not fit inline either":2,"m":3})",
       "map[a long key that does not fit inline either:2 m:3 z long key that does not fit inline:1]"},
      // Objects already in key order are laid out as they are read; any
      // other object, found out part way, is sorted instead.
      {R"({"a":"x","b":1.50,"c":true,"d":null,"e":"q\"r"})", "map[a:x b:1.5 c:true d:<nil> e:q\"r]"},
      {R"({"a":1,"c":2,"b":3})", "map[a:1 b:3 c:2]"},
      {R"({"a":1,"b":[2]})", "map[a:1 b:[2]]"},
      {R"({"a":1,"b\u0063":2})", "map[a:1 bc:2]"},
      {"{\"a\":1,\"b\xff\":2}", "map[a:1 b\xEF\xBF\xBD:2]"},
      // Texts are never quoted inside.
      {R"({"k":"a b","l":["x,y"]})", "map[k:a b l:[x,y]]"},
      // Big integers keep their digits at any depth.
      {R"({"a":[9007199254740993],"b":{"c":9007199254740993}})",
       "map[a:[9.007199254740993e+15] b:map[c:9.007199254740993e+15]]"},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(Value(c.json), c.text) << c.json;
  }
}

TEST(TextTest, AppendsAfterExistingText) {
  std::string out = "id=";
  cell_text::AppendValue(R"({"b":[1,2],"a":null})", &out);
  cell_text::AppendNumber("3", &out);
  cell_text::AppendDouble(0.5, &out);
  EXPECT_EQ(out, "id=map[a:<nil> b:[1 2]]30.5");
}

TEST(TextTest, DeepNestingRenders) {
  const int depth = json::kMaxDepth;
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(Value(arrays), arrays);

  std::string objects;
  std::string expected;
  for (int i = 0; i < depth - 1; ++i) {
    objects += R"({"k":)";
    expected += "map[k:";
  }
  objects += "{}" + std::string(depth - 1, '}');
  expected += "map[]" + std::string(depth - 1, ']');
  EXPECT_EQ(Value(objects), expected);
}

// With "cell_values": "json": numbers and containers as the gateway wrote
// them, less the white space outside strings; bad bytes become U+FFFD.
TEST(JsonCellTest, ValueText) {
  const ValueCase cases[] = {
      {R"("plain")", "plain"},
      {R"("say \"hi\"\n\u00e9")", "say \"hi\"\n\xC3\xA9"},
      {"\"bad \xff byte\"", "bad \xEF\xBF\xBD byte"},
      {R"("")", ""},
      {"20231212", "20231212"},
      {"1.50", "1.50"},
      {"1e3", "1e3"},
      {"1E+3", "1E+3"},
      {"-0", "-0"},
      {"12345678901234567890", "12345678901234567890"},
      {"true", "true"},
      {"false", "false"},
      {"null", ""},
      {"[]", "[]"},
      {"{}", "{}"},
      {"{ }", "{}"},
      {"[ 1 ,\n\t2 ,\r[ ] ]", "[1,2,[]]"},
      // Members in the order written, repeated keys kept.
      {R"({ "z" : 1 , "a" : 2 , "z" : 3 })", R"({"z":1,"a":2,"z":3})"},
      // Strings as written, escapes and the white space inside them included.
      {R"({"k\"ey" : "a b\n\u00e9\/\\" , "c" : ["x, y", " "]})",
       R"({"k\"ey":"a b\n\u00e9\/\\","c":["x, y"," "]})"},
      {R"(["\\", "\"", "\\\""])", R"(["\\","\"","\\\""])"},
      // Numbers keep their literals at any depth.
      {R"({"a" : [1.50, -0, 1E+3, 9007199254740993, null, true]})",
       R"({"a":[1.50,-0,1E+3,9007199254740993,null,true]})"},
      // Only the bytes that are not UTF-8 change, in keys and values alike.
      {"{\"\xff\" : \"\xe5\x8c\x97 \xc0\xaf \xed\xa0\x80\"}",
       "{\"\xEF\xBF\xBD\":\"\xE5\x8C\x97 \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      {"[\"\xe5\x8c\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
  };
  for (const ValueCase& c : cases) {
    ASSERT_TRUE(json::Validate(c.json).ok()) << c.json;
    std::string out = "x";
    cell_text::AppendJsonValue(c.json, &out);
    EXPECT_EQ(out, std::string("x").append(c.text)) << c.json;
  }
  // Text known to be valid UTF-8 comes out the same without the check.
  std::string out;
  cell_text::AppendCompactJson(R"({ "北" : [ "京 \"x\"" ] })", &out, true);
  EXPECT_EQ(out, R"({"北":["京 \"x\""]})");
}

TEST(JsonCellTest, SpreadsheetNumbers) {
  const struct {
    const char* literal;
    bool number;
  } cases[] = {
      {"0", true}, {"-0", true}, {"0.000", true}, {"0e999999999999999999999", true},
      {"-0.0e-400", true}, {"20231212", true}, {"1.50", true}, {"1e3", true}, {"1E+3", true},
      {"-2.5e-7", true},
      // Significant digits: leading and trailing zeros do not count.
      {"123456789012345", true}, {"1234567890123456", false}, {"-123456789012345", true},
      {"0.000123456789012345", true}, {"0.0001234567890123456", false},
      {"12345678901234.5", true}, {"12345678901234.56", false},
      {"100000000000000000000", true}, {"1.00000000000000000000", true},
      {"1000000000000000.1", false}, {"12345678901234567890", false},
      // The ends of the range.
      {"9.99999999999999e307", true}, {"-9.99999999999999e307", true}, {"1e308", false},
      {"99999999999999.9e293", true}, {"1e307", true}, {"0.1e309", false}, {"1e99999999999999999999", false},
      {"1.7976931348623157e308", false},
      {"2.22507385850721e-308", true}, {"2.2250738585072e-308", false},
      {"2.2250738585072014e-308", false},  // the bound itself has 17 digits
      {"3e-308", true}, {"1e-308", false}, {"1e-307", true}, {"22.2507385850721e-309", true},
      {"4.9e-324", false}, {"1e-400", false}, {"1e-99999999999999999999", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(json::Validate(c.literal).ok()) << c.literal;
    EXPECT_EQ(cell_text::IsSpreadsheetNumber(c.literal), c.number) << c.literal;
  }
}

}  // namespace

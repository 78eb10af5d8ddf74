/*
 * Exercises the JSON text functions from the grammar check up to single values. Validation comes
 * first and reports one fault in fixed wording; the member and element readers then walk texts
 * that already passed it and hand out raw slices, which the string, number and kind functions
 * interpret. Most tests are tables of input and expected result, and the reader and string tables
 * assert that their input validates before using it. Inputs with NUL or other odd bytes are held
 * as std::string with explicit lengths where needed. Exact error texts are part of what is
 * checked, so rewording a message breaks these tables.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/repeat.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Expected wherever the text so far could still grow into valid JSON, as opposed to a character
// that can no longer fit.
constexpr const char* kEnd = "unexpected end of JSON input";
// UTF-8 form of U+FFFD, the replacement for what cannot be decoded.
const std::string kFFFD = "\xEF\xBF\xBD";

// --- Validate ---------------------------------------------------------------

TEST(JsonValidate, AcceptsGrammaticalTexts) {
  const std::string cases[] = {
      "0", "-0", "-0.0e+0", "1E-2", "12.5e+10", "123456789012345678901234567890",
      "true", "false", "null", "\"\"", "[]", "{}", " \t\r\n[ ]\n",
      " [ 1 , { \"a\" : [ ] , \"b\":{}} , \"x\" ] ",
      "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\\u00e9\\uD83D\\uDE00\"",
      "\"\x7F\xFF\xC0\xAF\"",             // bytes >= 0x20 are accepted as they are
      "\"\xE2\x80\xA8\"",                 // raw U+2028
      std::string("\"\\u0000\"", 8),
      "{\"a\":1,\"a\":2}",
  };
  for (const std::string& text : cases) {
    EXPECT_TRUE(json::Validate(text).ok()) << text << ": " << json::Validate(text).text();
  }
}

// The wording depends on how far the grammar got. "tru" could still become true, so it reports the
// end of input, while "trux" names the x. In "01" the 0 is already a complete number, so the 1 is
// reported as coming after the top-level value. The offending character is shown escaped when it
// is a control character, a stray byte or an invisible one such as U+FEFF, and as itself when
// printable, like é.
TEST(JsonValidate, ReportsTheFirstFault) {
  const struct {
    // A std::string and not a char pointer, because the last case contains a NUL that would
    // otherwise end the text early.
    std::string text;
    std::string error;
  } cases[] = {
      // The text ends before the value is complete.
      {"", kEnd},
      {" \t\r\n", kEnd},
      {"[", kEnd},
      {"[1,", kEnd},
      {"[1", kEnd},
      {"{", kEnd},
      {"{\"a\"", kEnd},
      {"{\"a\":", kEnd},
      {"{\"a\":1", kEnd},
      {"{\"a\":1,", kEnd},
      {"\"abc", kEnd},
      {"\"ab\\", kEnd},
      {"\"\\u12", kEnd},
      {"tru", kEnd},
      {"n", kEnd},
      {"-", kEnd},
      {"1.", kEnd},
      {"1e", kEnd},
      {"1e+", kEnd},
      // Anything else names the character and what was expected.
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[1,x", "invalid character 'x' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[1,,2]", "invalid character ',' looking for beginning of value"},
      {"{\"a\":}", "invalid character '}' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"True", "invalid character 'T' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"/**/1", "invalid character '/' looking for beginning of value"},
      {"\v1", "invalid character '\\v' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "invalid character '\\ufeff' looking for beginning of value"},
      {"\xC2\xA0" "1", "invalid character '\\u00a0' looking for beginning of value"},
      {"\xC3\xA9", "invalid character '\xC3\xA9' looking for beginning of value"},
      {"\xC3", "invalid character '\\xc3' looking for beginning of value"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{a:1}", "invalid character 'a' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\"=1}", "invalid character '=' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"{\"a\":1]", "invalid character ']' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"[\"a\nb\"]", "invalid character '\\n' in string literal"},
      {"{\"k\x1F\":1}", "invalid character '\\x1f' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\U0041\"", "invalid character 'U' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"\\u\"", "invalid character '\"' in \\u hexadecimal character escape"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"-.5", "invalid character '.' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e+-1", "invalid character '-' in exponent of numeric literal"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"fals", kEnd},
      {"falsy", "invalid character 'y' in literal false (expecting 'e')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"tRue", "invalid character 'R' in literal true (expecting 'r')"},
      {"01", "invalid character '1' after top-level value"},
      {"0x1", "invalid character 'x' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"[1]]", "invalid character ']' after top-level value"},
      {"{}x", "invalid character 'x' after top-level value"},
      {"\"a\"\"", "invalid character '\"' after top-level value"},
      {"truefalse", "invalid character 'f' after top-level value"},
      {"1\f", "invalid character '\\f' after top-level value"},
      {std::string("1\0", 2), "invalid character '\\x00' after top-level value"},
  };
  for (const auto& c : cases) {
    const base::Status st = json::Validate(c.text);
    EXPECT_FALSE(st.ok()) << c.text;
    EXPECT_EQ(st.text(), c.error) << c.text;
  }
}

// Strings are checked many bytes at a time: the byte that matters lands at
// every place in and across a block, in a key and in a value.
TEST(JsonValidate, FindsTheFaultWhereverItFallsInAString) {
  const struct {
    std::string piece;
    std::string error;  // empty: accepted
  } cases[] = {
      {"\x1F", "invalid character '\\x1f' in string literal"},
      {"\n", "invalid character '\\n' in string literal"},
      {"\\x", "invalid character 'x' in string escape code"},
      {"\\\"", ""},
      {"\\\\", ""},
      {"\x7F\xC3\xA9\xFF", ""},
      {" ", ""},
  };
  for (const auto& c : cases) {
    // The run of 37 positions is longer than 32 bytes, so the piece passes over the edges of 8, 16
    // and 32 byte blocks. The three wrappings shift it further: with `before` at 0 the piece
    // starts at offset 1 as a plain string, 2 as a key and 4 inside the array.
    for (size_t before = 0; before <= 36; ++before) {
      const std::string content = std::string(before, 'a') + c.piece + std::string(20, 'b');
      for (const std::string& text :
           {"\"" + content + "\"", "{\"" + content + "\":1}", "[1,\"" + content + "\"]"}) {
        const base::Status status = json::Validate(text);
        // PrintToString escapes control bytes and so keeps the failure message readable.
        EXPECT_EQ(status.ok() ? "" : status.text(), c.error) << testing::PrintToString(text);
      }
    }
  }
}

// The limit is 10000 open containers, with arrays and objects sharing one count: 5000 of each pass
// and 10001 of either fail. Exactly 10000 unclosed brackets are within the limit, so that text
// fails for ending early. A million of them fail on depth, since the limit is passed long before
// the end is reached.
TEST(JsonValidate, LimitsNestingDepth) {
  const struct {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {Repeat("[", 10000) + Repeat("]", 10000), ""},
      {Repeat("{\"a\":", 5000) + Repeat("[", 5000) + Repeat("]", 5000) +
           Repeat("}", 5000),
       ""},
      {Repeat("[", 10001) + Repeat("]", 10001), "exceeded max depth"},
      {Repeat("{\"a\":", 10001) + "1" + Repeat("}", 10001), "exceeded max depth"},
      {Repeat("[", 10000), kEnd},
      {Repeat("[", 1'000'000), "exceeded max depth"},
      // Depth counts open containers, not containers seen.
      {std::string("[").append(Repeat("[],", 20000)).append("[]]"), ""},
  };
  for (const auto& c : cases) {
    const base::Status st = json::Validate(c.text);
    // Only the first 20 characters and the size are printed, because these texts run up to a
    // million bytes.
    EXPECT_EQ(st.text(), c.error) << c.text.substr(0, 20) << "... (" << c.text.size() << ")";
  }
}

// Writes down what the validator tells it, one word per event; vouches for
// every key token it was told before.
class ListenerLog : public json::ArrayListener {
 public:
  // The path holds the keys leading from the top value down to the wanted array; an empty path
  // means that the top value itself is the array.
  explicit ListenerLog(std::span<const std::string_view> path) : ArrayListener(path) {}
  std::string log;

 private:
  // Offsets count from the start of the whole text, not of the array: in {"ROWS":[1]... the
  // bracket is at 8 and the element at 9.
  void ArrayBegins(size_t offset) override { log += "[@" + std::to_string(offset) + " "; }
  // `rest` starts at a key and may run past it. Returning a token's size says that this many bytes
  // are a key seen before; 0 says it is unknown and leads to ElementKey. Tokens include both
  // quotes, so a stored "a" cannot match the beginning of "ab".
  size_t KnownKey(std::string_view rest) override {
    for (const std::string& token : told_) {
      if (rest.starts_with(token)) {
        log += "known" + token + " ";
        return token.size();
      }
    }
    return 0;
  }
  void ElementKey(std::string_view token) override {
    log.append("key").append(token).append(" ");
    // The token is copied because KnownKey compares later keys with it, and a view would tie the
    // log to the text's lifetime.
    told_.emplace_back(token);
  }
  // Reported for literals that might not fit a double. In the cases below that means those with an
  // exponent (1e400, 2E3) and one of 301 digits, while 1, 1.5 and -0.5 pass without a call.
  void NumberToCheck(std::string_view literal) override {
    log.append("num:").append(literal).append(" ");
  }
  // Comes once the element is complete, hence after the calls for the keys and numbers inside it.
  void Element(size_t offset, std::string_view element) override {
    log.append("el@").append(std::to_string(offset)).append(":").append(element).append(" ");
  }
  // The length counts both brackets, so an empty array gives 2.
  void ArrayEnds(size_t length) override { log.append("]").append(std::to_string(length)); }

  std::vector<std::string> told_;
};

TEST(JsonValidate, TellsAListenerOfTheArrayOnItsPath) {
  constexpr std::span<const std::string_view> kTop;
  static constexpr std::string_view kRows[] = {"rows"};
  // Each step of the path must be a member of an object. An array between "data" and "rows" breaks
  // the path, and so does any other key in between.
  static constexpr std::string_view kDataRows[] = {"data", "rows"};
  // A 1 and 300 zeros make 301 digits. The literal starts at offset 17, so its comma is at 318,
  // -0.5 starts at 319 and the closing bracket is at 323, which gives the array length of 324 in
  // the log.
  const std::string long_number = "1" + std::string(300, '0');
  const struct {
    std::span<const std::string_view> path;
    std::string text;
    // An empty log means that no array was found on the path. After a fault the log simply stops:
    // in the last case the second element is cut off by the fault, so neither it nor the end of
    // the array is logged.
    std::string log;
  } cases[] = {
      {kTop, R"([1, {"a":2}, null])", R"([@0 el@1:1 key"a" el@4:{"a":2} el@13:null ]18)"},
      {kTop, " [] ", "[@1 ]2"},
      {kTop, R"({"a":[1]})", ""},
      // Keys of element members only; a key told once is vouched for after.
      {kTop, R"([{"a":{"b":1},"a":2},{"a":3}])",
       R"([@0 key"a" known"a" el@1:{"a":{"b":1},"a":2} known"a" el@21:{"a":3} ]29)"},
      {kTop, "[1e400,[2E3,1.5]," + long_number + ",-0.5]",
       "[@0 num:1e400 el@1:1e400 num:2E3 el@7:[2E3,1.5] num:" + long_number + " el@17:" +
           long_number + " el@319:-0.5 ]324"},
      // Keys match as a record's fields do; of two arrays the later is told too.
      {kRows, R"({"ROWS":[1],"x":[2],"rows":[3]})", "[@8 el@9:1 ]3[@27 el@28:3 ]3"},
      {kRows, R"({"row\u0073":[1]})", "[@13 el@14:1 ]3"},
      {kRows, R"({"rows":{"rows":[1]},"a":{"rows":[2]}})", ""},
      {kRows, R"([{"rows":[1]}])", ""},
      {kDataRows, R"({"rows":[1],"data":{"x":[2],"rows":[]},"other":{"rows":[3]}})",
       "[@35 ]2"},
      {kDataRows, R"({"data":[{"rows":[1]}],"data":{"x":{"rows":[2]}}})", ""},
      // A fault ends the pass with the text it has without a listener.
      {kRows, R"({"rows":[{"a":1},{"a" 2}]})", R"([@8 key"a" el@9:{"a":1} known"a" )"},
  };
  for (const auto& c : cases) {
    ListenerLog listener(c.path);
    const base::Status with = json::Validate(c.text, &listener);
    // Listening must not change the verdict or its wording.
    EXPECT_EQ(with.text(), json::Validate(c.text).text()) << c.text;
    EXPECT_EQ(listener.log, c.log) << c.text;
    std::vector<json::TopMember> members;
    // A second listener is needed because the first remembers the keys it was told; using it again
    // would log "known" where "key" is expected.
    ListenerLog again(c.path);
    // ValidateObject has to give the same status and the same events as Validate, including for
    // the cases whose top value is an array.
    EXPECT_EQ(json::ValidateObject(c.text, &members, &again).text(), with.text()) << c.text;
    EXPECT_EQ(again.log, c.log) << c.text;
  }
}

TEST(JsonTrimJsonSpace, TrimsOnlyJsonWhiteSpace) {
  // JSON white space is space, tab, carriage return and line feed. Vertical tab, form feed and the
  // no-break space are left in place, so validation can still refuse them.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {" \t\r\n{} \n", "{}"},
      {"", ""},
      {" \n ", ""},
      {"\v1\f", "\v1\f"},
      {"\xC2\xA0" "1", "\xC2\xA0" "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::TrimJsonSpace(c.text), c.want) << c.text;
}

// --- Readers ----------------------------------------------------------------

Pairs Members(std::string_view object) {
  // Key and value are copied into strings on each step, so the result depends neither on the
  // reader nor on the text afterwards.
  Pairs out;
  json::MemberReader reader(object);
  while (reader.Next()) out.emplace_back(reader.key(), reader.value());
  return out;
}

std::vector<std::string> Elements(std::string_view array) {
  std::vector<std::string> out;
  json::ElementReader reader(array);
  while (reader.Next()) out.emplace_back(reader.value());
  return out;
}

TEST(JsonMemberReader, WalksMembersWithRawValues) {
  const struct {
    std::string object;
    Pairs want;
  } cases[] = {
      {"{}", {}},
      {"{ \n\t}", {}},
      {"{\"a\":1}", {{"a", "1"}}},
      {"{ \"a\" \t:\r\n 1 , \"b\"\n:\n-2.5e3\n,\"c\" :true ,\"d\": null }",
       {{"a", "1"}, {"b", "-2.5e3"}, {"c", "true"}, {"d", "null"}}},
      // Repeated keys stay, in text order.
      {"{\"a\":1,\"b\":2,\"a\":3}", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      // Nested values are kept byte for byte; brackets and quotes inside
      // strings do not end them.
      {"{\"o\" : { \"x\" : [ 1 , \"]}\" ] , \"y\":\"\\\"}\" } , \"n\":0}",
       {{"o", "{ \"x\" : [ 1 , \"]}\" ] , \"y\":\"\\\"}\" }"}, {"n", "0"}}},
      {"{\"s\":\"a\\\\\",\"t\":\"\\\\\\\"\"}", {{"s", "\"a\\\\\""}, {"t", "\"\\\\\\\"\""}}},
      {"{\"e\":[],\"f\":{},\"g\":[[],[{}]]}", {{"e", "[]"}, {"f", "{}"}, {"g", "[[],[{}]]"}}},
      // Keys are decoded.
      {"{\"a\\u0062\\n\":1}", {{"ab\n", "1"}}},
      {"{\"\\ud83d\\ude00\":1,\"\\/\":2}", {{"\xF0\x9F\x98\x80", "1"}, {"/", "2"}}},
      {"{\"\\udfaa\":0}", {{kFFFD, "0"}}},
      {"{\"a\xFF\":0}", {{"a" + kFFFD, "0"}}},
      {"{\"\xC3\xA9\":0}", {{"\xC3\xA9", "0"}}},
      {"{\"\":\"\"}", {{"", "\"\""}}},
  };
  for (const auto& c : cases) {
    // Validating first separates a mistake in the table from a fault in the reader.
    ASSERT_TRUE(json::Validate(c.object).ok()) << c.object;
    EXPECT_EQ(Members(c.object), c.want) << c.object;
  }
}

// A key without escapes can be handed out as a slice of the text, with no copy made. One with an
// escape cannot, since its decoded form does not appear in the text.
TEST(JsonMemberReader, PlainKeyPointsIntoTheSource) {
  const std::string text = "{\"plain\":1,\"esc\\n\":2}";
  json::MemberReader reader(text);
  ASSERT_TRUE(reader.Next());
  // Comparing pointers, not contents, is what proves that no copy was made. The key starts at
  // offset 2, after the brace and the quote.
  EXPECT_EQ(reader.key().data(), text.data() + 2);
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(reader.key(), "esc\n");
  EXPECT_FALSE(reader.Next());
  // Calling Next again after the end must give false again and not read on past the closing brace.
  EXPECT_FALSE(reader.Next());
}

// Strings are scanned many bytes at a time: an escaped quote, a backslash
// run or a non-ASCII byte lands at every place in and across a block.
TEST(JsonMemberReader, StringsEndAtTheirQuoteWhereverEscapesFall) {
  const struct {
    std::string raw;      // as written inside the quotes
    std::string decoded;  // the key it makes
  } pieces[] = {
      {"\\\"", "\""},
      {"\\\\", "\\"},
      {"\\\\\\\"", "\\\""},
      {"\\u00e9", "\xC3\xA9"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", kFFFD},
      {"", ""},
  };
  for (const auto& piece : pieces) {
    for (size_t before = 0; before <= 36; ++before) {
      for (const size_t after : {0u, 1u, 17u}) {
        const std::string raw = std::string(before, 'a') + piece.raw + std::string(after, 'b');
        const std::string key =
            std::string(before, 'a') + piece.decoded + std::string(after, 'b');
        // The same raw text serves as key and as value, since the key is decoded and the value is
        // not. For one a, an escaped quote and one b, the key is a"b while the value keeps the
        // backslash and its quotes. The member z shows that the walk goes on at the right place
        // after both strings.
        const std::string text = "{\"" + raw + "\":\"" + raw + "\",\"z\":1}";
        ASSERT_TRUE(json::Validate(text).ok()) << text;
        EXPECT_EQ(Members(text), (Pairs{{key, "\"" + raw + "\""}, {"z", "1"}})) << text;
      }
    }
  }
}

TEST(JsonElementReader, WalksElementsWithRawValues) {
  const struct {
    std::string array;
    std::vector<std::string> want;
  } cases[] = {
      {"[]", {}},
      {"[ \n ]", {}},
      {"[1]", {"1"}},
      {"[ 1 ,\"a,]\" , [ [] ,[1] ] ,\n{\"k\":\"}\"} , true,false ,null,-0.5E-3 ]",
       {"1", "\"a,]\"", "[ [] ,[1] ]", "{\"k\":\"}\"}", "true", "false", "null", "-0.5E-3"}},
      {"[\"\\\\\",\"\\\"]\"]", {"\"\\\\\"", "\"\\\"]\""}},
      {"[{\"a\":[{}]},[]]", {"{\"a\":[{}]}", "[]"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(json::Validate(c.array).ok()) << c.array;
    // Elements come back as written, inner spaces included; commas and brackets within strings or
    // nested containers do not split them.
    EXPECT_EQ(Elements(c.array), c.want) << c.array;
  }
}

TEST(JsonKind, OfValueAndName) {
  // Both booleans share one kind. The names are the words that appear in mismatch errors.
  const struct {
    std::string value;
    json::Kind kind;
    std::string name;
  } cases[] = {
      {"null", json::Kind::kNull, "null"},    {"true", json::Kind::kBool, "bool"},
      {"false", json::Kind::kBool, "bool"},   {"-1", json::Kind::kNumber, "number"},
      {"0.5", json::Kind::kNumber, "number"}, {"\"\"", json::Kind::kString, "string"},
      {"[]", json::Kind::kArray, "array"},    {"{}", json::Kind::kObject, "object"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::KindOf(c.value), c.kind) << c.value;
    EXPECT_EQ(json::KindName(json::KindOf(c.value)), c.name) << c.value;
  }
}

// --- Strings ----------------------------------------------------------------

TEST(JsonString, Decodes) {
  const struct {
    std::string value;
    std::string want;
  } cases[] = {
      {"\"\"", ""},
      {"\"plain text\"", "plain text"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
      {"\"a\\nb\\tc\"", "a\nb\tc"},
      {"\"\\u0041\\u00e9\\u4E2D\"", "A\xC3\xA9\xE4\xB8\xAD"},
      {"\"\\u0000\"", std::string("\0", 1)},
      {"\"\\u2028\"", "\xE2\x80\xA8"},
      {"\"\xE2\x80\xA8\"", "\xE2\x80\xA8"},
      {"\"\xF0\x9F\x98\x80 \xC3\xA9\"", "\xF0\x9F\x98\x80 \xC3\xA9"},
      // Surrogate pairs combine; unpaired ones become U+FFFD each.
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
      {"\"\\uD834\\uDD1E\"", "\xF0\x9D\x84\x9E"},
      {"\"\\ud83d\"", kFFFD},
      {"\"\\ude00\"", kFFFD},
      {"\"\\ud83dx\"", kFFFD + "x"},
      {"\"\\ud83d\\n\"", kFFFD + "\n"},
      {"\"\\ud83d\\u0041\"", kFFFD + "A"},
      {"\"\\ud83d\\ud83d\\ude00\"", kFFFD + "\xF0\x9F\x98\x80"},
      {"\"\\ude00\\ud83d\"", kFFFD + kFFFD},
      {"\"\\ud83d\\\\ude00\"", kFFFD + "\\ude00"},
      // Each byte that does not begin a valid UTF-8 sequence becomes U+FFFD.
      {"\"a\xFF" "b\"", "a" + kFFFD + "b"},
      {"\"\x80\"", kFFFD},
      {"\"\xC3\"", kFFFD},
      {"\"\xE2\x82\"", kFFFD + kFFFD},
      {"\"\xC0\xAF\"", kFFFD + kFFFD},              // overlong '/'
      {"\"\xE0\x80\xAF\"", kFFFD + kFFFD + kFFFD},  // overlong '/'
      {"\"\xED\xA0\x80\"", kFFFD + kFFFD + kFFFD},  // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
      {"\"\xE2\x82\\n\"", kFFFD + kFFFD + "\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(json::Validate(c.value).ok()) << c.value;
    EXPECT_EQ(json::DecodeString(c.value), c.want) << c.value;
  }
}

TEST(JsonString, AppendKeepsWhatIsThere) {
  // Starting with a nonempty string shows that AppendString adds to the end and does not clear
  // what it is given.
  std::string out = "x";
  json::AppendString("\"y\\n\"", &out);
  json::AppendString("\"z\"", &out);
  EXPECT_EQ(out, "xy\nz");
}

// --- Numbers ----------------------------------------------------------------

TEST(JsonNumber, IntegerLiteral) {
  // The answer depends on spelling, not on value: 1.0 is a whole number but not an integer
  // literal.
  const struct {
    std::string number;
    bool integer;
  } cases[] = {
      {"0", true}, {"-12", true}, {"1.0", false}, {"1e5", false}, {"1E5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::IsIntegerLiteral(c.number), c.integer) << c.number;
}

TEST(JsonNumber, ParseInt64) {
  // The limits are tested on both sides, one step apart. 18446744073709551616 is 2^64, which would
  // wrap round to 0 in 64 bits and look like a good result if overflow were missed. 2000.0 and 2e3
  // are refused for their form, although int64 could hold their value.
  const struct {
    std::string number;
    bool ok;
    int64_t want;
  } cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"2000", true, 2000},
      {"-1", true, -1},
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551616", false, 0},
      {"123456789012345678901234567890", false, 0},
      {"2000.0", false, 0},
      {"2e3", false, 0},
      {"1E3", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"12x", false, 0},
  };
  for (const auto& c : cases) {
    int64_t got = 77;
    EXPECT_EQ(json::ParseInt64(c.number, &got), c.ok) << c.number;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.number;
    } else {
      // A failed parse must leave the output alone, so a caller's previous value survives.
      EXPECT_EQ(got, 77) << c.number;
    }
  }
}

// Comparing bits tells -0.0 from 0.0, which == treats as equal, and allows no rounding slack.
uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }

TEST(JsonNumber, ParseDouble) {
  // The smallest subnormal is about 4.94e-324. 3e-324 lies above half of it and rounds up to it,
  // while 2e-324 lies below half and becomes zero.
  constexpr double kMin = std::numeric_limits<double>::denorm_min();
  // This is 1e399 written out in full. With e-50 added it is still 1e349, so a negative exponent
  // alone does not bring it into range.
  const std::string digits400 = std::string("1").append(399, '0');
  const struct {
    // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even neighbour
    // ending in 992; the one ending in 995 goes up to 996. Range is judged by the value, not by
    // the exponent: 0.001e311 is 1e308 and fits, 0.001e312 is 1e309 and does not.
    std::string number;
    bool ok;
    double want;
  } cases[] = {
      {"0", true, 0.0},
      {"-0", true, -0.0},
      {"-0.0", true, -0.0},
      {"0.1", true, 0.1},
      {"2.5", true, 2.5},
      {"-1.5e3", true, -1500.0},
      {"1E2", true, 100.0},
      {"9007199254740993", true, 9007199254740992.0},
      {"9007199254740995", true, 9007199254740996.0},
      {"1.7976931348623157e308", true, std::numeric_limits<double>::max()},
      {"-1.7976931348623157e308", true, -std::numeric_limits<double>::max()},
      {"2.2250738585072014e-308", true, std::numeric_limits<double>::min()},
      // Subnormals parse to the right value.
      {"2.2250738585072011e-308", true, std::bit_cast<double>(uint64_t{0x000FFFFFFFFFFFFF})},
      {"5e-324", true, kMin},
      {"3e-324", true, kMin},
      {"4.9406564584124654e-324", true, kMin},
      {"-5e-324", true, -kMin},
      {"1e-320", true, 1e-320},
      {"123456789012345678901234567890e-350", true, 123456789012345678901234567890e-350},
      {"0e99999", true, 0.0},
      // Beyond the double range: too large fails ...
      {"1.7976931348623159e308", false, 0},
      {"1e309", false, 0},
      {"1e400", false, 0},
      {"-1e400", false, 0},
      {"0.001e312", false, 0},
      {"0.001e311", true, 1e308},
      {"1e99999999999999999999999", false, 0},
      {digits400, false, 0},
      {"-" + digits400, false, 0},
      {digits400 + "e-50", false, 0},
      // ... too small gives a zero of the right sign.
      {"2e-324", true, 0.0},
      {"1e-400", true, 0.0},
      {"-1e-400", true, -0.0},
      {"1000e-327", true, 0.0},
      {"1e-99999999999999999999999", true, 0.0},
      {"0." + Repeat("0", 400) + "1", true, 0.0},
      // Only number literals.
      {"", false, 0},
      {"-", false, 0},
      {"inf", false, 0},
      {"-inf", false, 0},
      {"nan", false, 0},
      {"1x", false, 0},
  };
  for (const auto& c : cases) {
    double got = 77;
    EXPECT_EQ(json::ParseDouble(c.number, &got), c.ok) << c.number;
    // Unlike the int64 test, this one makes no demand on the output after a failure.
    if (c.ok) {
      EXPECT_EQ(Bits(got), Bits(c.want)) << c.number << " gave " << got;
    }
  }
}

// A value inside a longer text ends where ValueLength ends it.
TEST(JsonNumber, ValueLengthStopsWhereTheValueEnds) {
  const char* const values[] = {
      "1",        "-0.5e+3",   "true",          "null",  "\"a\\\"]}\"",  "[]",
      "{}",       "[1,[2],3]", "{\"a\":{\"b\":[\"}\"]}}", "[true ,false, null ]",
  };
  // The loop variables are std::string so that value and tail can be joined with +.
  for (const std::string value : values) {
    // A number or literal has no closing mark, so it must stop at a comma, a bracket, a space or
    // the end of the text. For -0.5e+3 followed by ,1] the length is 7. Strings and containers end
    // at their own closing mark, whatever similar characters they hold inside.
    for (const std::string after : {"", ",1]", "}", " ,\"x\"}"}) {
      EXPECT_EQ(json::ValueLength(value + after), value.size()) << value << after;
    }
  }
}

// --- Errors -----------------------------------------------------------

TEST(JsonMismatchError, NamesKindAndNumberText) {
  // Numbers are quoted as written, even -1e400, which no double can hold. For the other kinds only
  // the kind is named, so the contents of a string such as "2000" do not appear in the message.
  const struct {
    std::string found;
    std::string location;
    std::string type;
    std::string want;
  } cases[] = {
      {"2.5", "DataResult.totalNum", "int64",
       "json: cannot unmarshal number 2.5 into DataResult.totalNum of type int64"},
      {"-1e400", "Row", "float64", "json: cannot unmarshal number -1e400 into Row of type float64"},
      {"\"2000\"", "GlobalConfig.oauth2_config.timeout", "int64",
       "json: cannot unmarshal string into GlobalConfig.oauth2_config.timeout of type int64"},
      {"true", "T.f", "string", "json: cannot unmarshal bool into T.f of type string"},
      {"null", "T.f", "string", "json: cannot unmarshal null into T.f of type string"},
      {"[1]", "T.f", "string", "json: cannot unmarshal array into T.f of type string"},
      {"{}", "T.f", "string", "json: cannot unmarshal object into T.f of type string"},
  };
  for (const auto& c : cases) {
    // Location and type go into the message exactly as passed in; the kind is worked out from the
    // value's text.
    const base::Status st = json::MismatchError(c.found, c.location, c.type);
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.text(), c.want);
  }
}

}  // namespace

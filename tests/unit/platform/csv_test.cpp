/*
 * Checks which CSV fields are put in quotes and how whole records are laid out. A table of named
 * fields fixes the rule case by case, and a sweep over awkward byte sequences compares
 * csv::NeedsQuotes with a plain search at many offsets. The remaining tests cover records with few
 * or empty fields and appending to text that is already there.
 */
#include "platform/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/unicode.h"
#include "support/byte_pieces.h"

namespace {

// Starts from an empty string, so the result is exactly one record with its closing LF.
std::string Record(const std::vector<std::string>& fields) {
  std::string out;
  csv::AppendRecord(fields, &out);
  return out;
}

struct FieldCase {
  const char* name;
  std::string field;
  bool quoted;
  std::string written;  // the field as it appears between separators
};

// Quotes are needed for a comma, a quote, CR or LF anywhere, for white space at the start, Unicode
// spaces included, and for a field that is exactly a backslash and a dot. Malformed UTF-8 at the
// start, such as a lone A0 byte, does not count as a space.
TEST(CsvTest, FieldsAreQuotedExactlyWhenNeeded) {
  const FieldCase cases[] = {
      {"plain", "abc", false, "abc"},
      {"empty", "", false, ""},
      {"comma", "Smith, John", true, "\"Smith, John\""},
      {"quotes doubled", "say \"hi\"", true, "\"say \"\"hi\"\"\""},
      {"lone quote", "\"", true, "\"\"\"\""},
      {"trailing space", "x ", false, "x "},
      {"inner space", "a b", false, "a b"},
      {"leading space", " x", true, "\" x\""},
      {"leading tab", "\tx", true, "\"\tx\""},
      {"leading vertical tab", "\vx", true, "\"\vx\""},
      {"lone LF", "\n", true, "\"\n\""},
      {"CR LF inside", "a\r\nb", true, "\"a\r\nb\""},
      {"backslash dot", "\\.", true, "\"\\.\""},
      {"backslash dot and more", "\\.x", false, "\\.x"},
      {"dot backslash", ".\\", false, ".\\"},
      {"nil", "<nil>", false, "<nil>"},
      {"map", "map[a:x b:1]", false, "map[a:x b:1]"},
      {"array with comma", "[p,q]", true, "\"[p,q]\""},
      {"number", "2.0231205e+07", false, "2.0231205e+07"},
      {"leading U+00A0", "\xC2\xA0x", true, "\"\xC2\xA0x\""},
      {"leading U+3000", "\xE3\x80\x80x", true, "\"\xE3\x80\x80x\""},
      {"leading U+0085", "\xC2\x85", true, "\"\xC2\x85\""},
      {"leading U+2000", "\xE2\x80\x80x", true, "\"\xE2\x80\x80x\""},
      {"leading U+200A", "\xE2\x80\x8Ax", true, "\"\xE2\x80\x8Ax\""},
      {"leading U+200B is not space", "\xE2\x80\x8Bx", false, "\xE2\x80\x8Bx"},
      {"invalid byte A0 first", "\xA0x", false, "\xA0x"},
      {"truncated U+00A0", "\xC2", false, "\xC2"},
      {"U+00A0 not first", "x\xC2\xA0", false, "x\xC2\xA0"},
      {"other non-ASCII first", "\xC3\xA9t\xC3\xA9", false, "\xC3\xA9t\xC3\xA9"},
      {"NUL byte", std::string("a\0b", 3), false, std::string("a\0b", 3)},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(csv::NeedsQuotes(c.field), c.quoted);
    // The neighbours a and b keep the empty field from being alone in its record, where it would
    // be quoted although NeedsQuotes says false.
    EXPECT_EQ(Record({"a", c.field, "b"}), "a," + c.written + ",b\n");
  }
}

// Boundary bytes of every UTF-8 class and the bytes that force quotes, alone
// and in sequences, at places that fall inside, across and after a
// sixteen-byte block.
TEST(CsvTest, QuotingAgreesWithAStraightforwardCheck) {
  const unsigned char bytes[] = {0x00, '\n', '\r', 0x1F, 0x20, ',',  '"',  '\\', 'a',
                                 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  const std::vector<std::string> pieces = BytePieces(bytes);
  for (const std::string& piece : pieces) {
    // Offsets 14 and 15 let a sequence run over the end of the first sixteen bytes: two bytes
    // placed at 15 occupy positions 15 and 16. Offset 17 starts past that block, and only offset 0
    // lets the sequence itself decide the leading-space rule.
    for (const size_t before : {0u, 1u, 14u, 15u, 17u}) {
      // No bytes after the sequence leaves it at the very end of the field; twenty more put it
      // ahead of further text.
      for (const size_t after : {0u, 20u}) {
        const std::string field = std::string(before, 'x') + piece + std::string(after, 'y');
        // This check leaves out the backslash-dot rule, which is sound only while the byte list
        // has no dot. Adding one there would need that rule here too.
        const bool quoted = field.find_first_of(",\"\r\n") != std::string::npos ||
                            unicode::StartsWithSpace(field);
        // The sequences hold NUL and malformed bytes, so they are printed in escaped form.
        ASSERT_EQ(csv::NeedsQuotes(field), quoted)
            << "before=" << before << " piece=" << testing::PrintToString(piece);
      }
    }
  }
}

TEST(CsvTest, RecordLayout) {
  EXPECT_EQ(Record({}), "\n");
  // A lone empty field is quoted, or readers would skip the blank line.
  EXPECT_EQ(Record({""}), "\"\"\n");
  // The separator alone keeps this line from being blank, so neither empty field needs quotes.
  EXPECT_EQ(Record({"", ""}), ",\n");
  EXPECT_EQ(Record({"x"}), "x\n");
  EXPECT_EQ(Record({"a", "", "c"}), "a,,c\n");
  EXPECT_EQ(Record({"only"}), "only\n");
  // A quoted CR LF stays inside the field; the record itself ends in LF.
  EXPECT_EQ(Record({"a\r\nb", "c"}), "\"a\r\nb\",c\n");
  // A header whose key holds a comma.
  EXPECT_EQ(Record({"id", "last, first", "age"}), "id,\"last, first\",age\n");
}

// Appending must leave earlier text alone. The last record ends in an empty field, which shows as
// a comma right before the LF.
TEST(CsvTest, AppendsAfterExistingText) {
  std::string out = "h1,h2\n";
  csv::AppendRecord(std::vector<std::string>{"1", "2"}, &out);
  csv::AppendRecord(std::vector<std::string>{"x\"y", ""}, &out);
  EXPECT_EQ(out, "h1,h2\n1,2\n\"x\"\"y\",\n");
}

}  // namespace

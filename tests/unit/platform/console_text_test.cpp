/*
 * Checks how text from a server is made fit to show on a console. Hiding secrets comes first, then
 * cutting at kShownBytes, then escaping control characters and malformed UTF-8, and the cases
 * below depend on that order. Secrets are registered through HideSecret and stay in force for
 * later calls, so they are never passed along with the text.
 */
#include "platform/console_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConsoleTextTest, ControlsAndBadBytesAreEscaped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text, é and 中", "plain text, é and 中"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b" "31m \xc2\x85", "c1 \\u009b31m \\u0085"},
      {"\xc2\xa0 stays", "\xc2\xa0 stays"},  // U+00A0 is no control
      {"bad \xff\xfe", "bad \\xff\\xfe"},
      {"cut \xe4\xb8", "cut \\xe4\\xb8"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"back\\slash \\x1b", "back\\slash \\x1b"},
  };
  for (const auto& c : cases) EXPECT_EQ(console::ServerText(c.in), c.out) << c.in;
}

TEST(ConsoleTextTest, LongTextsAreCutWithANote) {
  const std::string kib(console::kShownBytes, 'a');
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"exactly the limit", kib, kib},
      {"one byte over", kib + "b", kib + "... (1 more byte)"},
      {"far over", kib + std::string(5000, 'b'), kib + "... (5000 more bytes)"},
      // A character is never split.
      {"character at the cut", kib.substr(1) + "é" + "z", kib.substr(1) + "... (3 more bytes)"},
      // The limit counts the text, not its escaped form.
      {"escapes", std::string(2000, '\n'),
       [] {
         // With a limit of 1024 bytes, 1024 of the 2000 line feeds are shown, each as two
         // characters, and 976 are left for the note.
         std::string s;
         for (size_t i = 0; i < console::kShownBytes; ++i) s += "\\n";
         return s + "... (976 more bytes)";
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(console::ServerTextCut(c.in), c.out) << c.name;
}

TEST(ConsoleTextTest, SecretsAreHidden) {
  console::HideSecret("");  // hides nothing
  console::HideSecret("s3cr&t");
  console::HideSecret("line\nbreak");
  // The shorter secret is registered before the longer one that contains it, so the zzzzz case
  // shows that length decides and not order: four characters become one mask and one z remains.
  console::HideSecret("zz");
  console::HideSecret("zzzz");
  const struct {
    std::string in, out;
  } cases[] = {
      {"client_secret=s3cr&t&grant_type=x", "client_secret=***&grant_type=x"},
      {"s3cr&ts3cr&t", "******"},
      {"s3cr&", "s3cr&"},
      {"raw line\nbreak", "raw ***"},  // hidden before it is escaped
      {"zzzzz", "***z"},               // the longest match wins
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(console::ServerText(c.in), c.out) << c.in;
  // A secret across the cut is hidden whole, before the text is cut.
  const std::string lead(console::kShownBytes - 3, 'a');
  // The lead and the three asterisks fill the limit exactly, so the note counts just the 2000
  // trailing bytes. Cutting first would leave s3c on show, since a partial secret matches nothing.
  EXPECT_EQ(console::ServerTextCut(lead + "s3cr&t" + std::string(2000, 'b')),
            lead + "***" + "... (2000 more bytes)");
}

}  // namespace

// The command line, run through the real binary: parsing, the version, the
// usage texts, dispatch and exit statuses.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/gatesync_run.h"

namespace {

using e2e::RunGatesync;
using e2e::RunResult;

const std::string kOptionList =
    "  -a string\n    \tapi path\n"
    "  -c string\n    \toauth2 client_id\n"
    "  -config string\n    \tconfiguration file\n"
    "  -o string\n    \toutput file\n"
    "  -s string\n    \toauth2 client_secret\n"
    "  -v\tshow version\n";
// Must stay below kOptionList: strings at namespace scope in one file are initialized in the order
// they are defined.
const std::string kUsage = "Usage of gatesync:\n" + kOptionList;
// Expected on standard output, while the option list that follows it goes to standard error.
const std::string kIncomplete = "参数填写不完整，请填写完整参数\nUsage :\n";
// What a job prints when nothing answers at the built-in origin: the data
// request fails because its token request does.
const std::string kOrigin = "http://127.0.0.1:" + std::to_string(GATESYNC_E2E_PORT);
// Stops after the origin, so the path and query of the request stay open. As a case's `out` it
// also selects the looser checks in the loop below.
const std::string kJobRan = "invoke api get fail: Get \"" + kOrigin;
// Starts with the quote that closes the Get URL and ends before the cause, whose wording is not
// checked.
const std::string kTokenFailed = "\": Post \"" + kOrigin + "/oauth2/token\": ";

// One command line and what it must give; `status` and `err` are compared exactly for job runs
// too.
struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;  // exact, or for a job run its prefix kJobRan
  std::string err;
};

TEST(CommandLineAtOrigin, ParsesAndDispatchesExactly) {
  // Several rows turn on how values are taken. In `-c -s -a /x`, `-c` takes "-s" as its value, so
  // the secret is missing. `-v false` still shows the version, as a boolean takes its value only
  // after "=". The last `-c=` wins over `-c x`, and an empty value counts as not given, while a
  // blank one counts as given. Parsing ends at the first plain argument, "-" or "--", so a `-v`
  // after it has no effect.
  const std::vector<Case> cases = {
      {{"-v"}, 0, "1.0.0\n", ""},
      {{"--v"}, 0, "1.0.0\n", ""},
      {{"-v", "-config", "no-such-file.json"}, 0, "1.0.0\n", ""},
      {{"-c", "a", "-v", "-s", "b", "-a", "/x", "-o", "o.csv"}, 0, "1.0.0\n", ""},
      {{"-v=T"}, 0, "1.0.0\n", ""},
      {{"-v=1"}, 0, "1.0.0\n", ""},
      {{"-v=yes"}, 2, "", "invalid boolean value \"yes\" for -v: parse error\n" + kUsage},
      {{"-v="}, 2, "", "invalid boolean value \"\" for -v: parse error\n" + kUsage},
      {{"-v", "false"}, 0, "1.0.0\n", ""},
      {{"-v=false"}, 2, kIncomplete, kOptionList},
      {{}, 2, kIncomplete, kOptionList},
      {{"-c", "a", "-s", "b", "-a", "/x"}, 2, kIncomplete, kOptionList},
      {{"-c", "-s", "-a", "/x", "-o", "out.csv"}, 2, kIncomplete, kOptionList},
      {{"-c", "a", "-s", "b", "-a", "/x", "-o", "out.csv", "extra", "-v"}, 1, kJobRan, ""},
      {{"-c", "a", "-s", "b", "-a", "/x", "-o", "out.csv", "-", "-v"}, 1, kJobRan, ""},
      {{"-c", "a", "-s", "b", "-a", "/x", "-o", "out.csv", "--", "-v"}, 1, kJobRan, ""},
      {{"--", "-v"}, 2, kIncomplete, kOptionList},
      {{"--c=a", "-s=b", "--a", "/x", "-o", "o.csv"}, 1, kJobRan, ""},
      {{"-c", " ", "-s", " ", "-a", " ", "-o", " "}, 1, kJobRan, ""},
      {{"-c", "x", "-c=", "-s", "b", "-a", "/x", "-o", "o.csv"}, 2, kIncomplete, kOptionList},
      {{"-config=", "-c", "a", "-s", "b", "-a", "/x", "-o", "o.csv"}, 1, kJobRan, ""},
      {{"---x"}, 2, "", "bad flag syntax: ---x\n" + kUsage},
      {{"-=x"}, 2, "", "bad flag syntax: -=x\n" + kUsage},
      {{"--=x"}, 2, "", "bad flag syntax: --=x\n" + kUsage},
      {{"-x"}, 2, "", "flag provided but not defined: -x\n" + kUsage},
      {{"--x=1"}, 2, "", "flag provided but not defined: -x\n" + kUsage},
      {{"-V"}, 2, "", "flag provided but not defined: -V\n" + kUsage},
      {{"-c"}, 2, "", "flag needs an argument: -c\n" + kUsage},
      {{"-a", "/x", "-config"}, 2, "", "flag needs an argument: -config\n" + kUsage},
      {{"-help"}, 0, "", kUsage},
      {{"-h"}, 0, "", kUsage},
      {{"--help=1"}, 0, "", kUsage},
      {{"-c", "a", "-h", "-x"}, 0, "", kUsage},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets keep empty and blank arguments visible in a failure message.
    for (const auto& a : c.args) shown += "[" + a + "] ";
    const RunResult r = RunGatesync(c.args);
    EXPECT_EQ(r.exit_code, c.status) << shown;
    if (c.out == kJobRan) {
      // Searching backwards from position 0 can match only there, which makes this a prefix test.
      EXPECT_EQ(r.out.rfind(kJobRan, 0), 0u) << shown << "\n" << r.out;
      EXPECT_NE(r.out.find(kTokenFailed), std::string::npos) << shown << "\n" << r.out;
      // The first newline must be the last character, so the error is exactly one line; the prefix
      // test rules out empty output.
      EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << shown << "\n" << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << shown;
    }
    EXPECT_EQ(r.err, c.err) << shown;
  }
}

// The third argument is the name the program is started under; the usage title repeats it whole,
// directory included, so kUsage does not fit here.
TEST(CommandLineTest, UsageNamesTheProgramAsInvoked) {
  const RunResult r = RunGatesync({"-h"}, "", "/opt/tools/gs");
  EXPECT_EQ(r.err, "Usage of /opt/tools/gs:\n" + kOptionList);
}

// The four options alone would start a job and print kJobRan; the empty standard output shows that
// none ran.
TEST(CommandLineTest, ConfigWinsOverTheFourOptions) {
  const RunResult r =
      RunGatesync({"-config", "no-such-file.json", "-c", "a", "-s", "b", "-a", "/x", "-o", "o"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The line starts with the current date and time, so a pattern stands in for them; regex_match
  // must cover the whole text, so nothing may precede or follow it.
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d config file: no-such-file.json is not )"
                        R"(existent. maybe you need `mv cfg.example.json cfg.json`\n)")))
      << r.err;
}

}  // namespace

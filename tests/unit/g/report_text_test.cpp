// The report's text: JSON strings escaped and bad UTF-8 replaced, the
// metrics' labels escaped, times in RFC 3339, and the last success read back
// from a previous report of either form.
#include "g/report_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

// A failed run that took 1234 ms, with the byte count and last success left unset; each test
// overrides only the fields it checks.
g::ReportFacts Facts() {
  g::ReportFacts f;
  f.version = "1.0.0";
  f.status = "failed";
  f.exit_status = 1;
  f.started_ms = 1798941600000;  // 2027-01-03T02:00:00Z
  f.finished_ms = 1798941601234;
  f.output_file = "out.csv";
  f.format = "csv";
  return f;
}

TEST(ReportTextTest, JsonStringsAreEscapedAndBadUtf8Replaced) {
  g::ReportFacts f = Facts();
  // The byte \xff never occurs in UTF-8, and \xc3 opens a two-byte sequence that the space cuts
  // short. That space also ends the hex escape, which would otherwise take in the "e" of "end".
  f.error = std::string("a \"quoted\" \\ line\t\x01\x7f é \xff\xc3 end");
  f.output_file = "dir/ö.csv";
  const std::string json = g::ReportJson(f);
  // Each bad byte gets its own U+FFFD, hence two in a row, while the valid é passes through
  // unescaped. The middle piece is an ordinary literal because a raw string would not interpret
  // \x.
  EXPECT_NE(json.find(R"("error":"a \"quoted\" \\ line\t\u0001\u007f é )"
                      "\xEF\xBF\xBD\xEF\xBF\xBD"
                      R"( end")"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("output_file":"dir/ö.csv")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("started_at":"2027-01-03T02:00:00.000Z","finished_at":"2027-01-03T02:00:01.234Z","seconds":1.234)"),
            std::string::npos)
      << json;
  // Unset values stay in the JSON as null, and the raw string's line break also checks that the
  // object ends with a newline.
  EXPECT_NE(json.find(R"("output_bytes":null,"output_sha256":null,"last_success_at":null}
)"),
            std::string::npos)
      << json;
}

TEST(ReportTextTest, MetricsLabelsAreEscapedAndAbsentValuesLeftOut) {
  g::ReportFacts f = Facts();
  f.output_file = "a\"b\\c\nd.csv";
  const std::string prom = g::ReportMetrics(f);
  EXPECT_NE(prom.find("gatesync_last_run_success{output=\"a\\\"b\\\\c\\nd.csv\"} 0\n"),
            std::string::npos)
      << prom;
  // The run's timestamp is its finish, not its start, in seconds with the milliseconds as
  // decimals: 1798941601234 becomes 1798941601.234.
  EXPECT_NE(prom.find("gatesync_last_run_timestamp_seconds{output=\"a\\\"b\\\\c\\nd.csv\"} "
                      "1798941601.234\n"),
            std::string::npos);
  // An unset value has no line at all, unlike the null in the JSON form.
  EXPECT_EQ(prom.find("gatesync_last_success_timestamp_seconds"), std::string::npos);
  EXPECT_EQ(prom.find("gatesync_last_run_output_bytes"), std::string::npos);
  // The 5 ms must be padded to .005; without the zeros it would read as half a second.
  f.last_success_ms = 1798941600005;
  f.output_bytes = 42;
  const std::string with = g::ReportMetrics(f);
  EXPECT_NE(with.find("} 1798941600.005\n"), std::string::npos) << with;
  EXPECT_NE(with.find("gatesync_last_run_output_bytes{"), std::string::npos) << with;
}

// The name becomes part of the test's name, so it must be unique and hold only letters and digits.
struct PreviousCase {
  const char* name;
  std::string text;
  // Selects how the text is read. The form is not guessed from the content, so text in the other
  // form gives no value.
  bool metrics;
  std::optional<int64_t> last_success_ms;
};

// GoogleTest finds this by argument-dependent lookup, so it must share the namespace of
// PreviousCase; without it a failure would dump the object's raw bytes.
void PrintTo(const PreviousCase& c, std::ostream* os) { *os << c.name; }

class LastSuccessTest : public testing::TestWithParam<PreviousCase> {};

TEST_P(LastSuccessTest, IsReadFromThePreviousReport) {
  EXPECT_EQ(g::LastSuccessIn(GetParam().text, GetParam().metrics), GetParam().last_success_ms);
}

// In the Metrics case the reader must pass over the TYPE line, which holds the same metric name,
// and must not end the labels at the brace inside the quoted value. Its 1798941600.250 seconds
// then become 1798941600250 ms.
INSTANTIATE_TEST_SUITE_P(
    , LastSuccessTest,
    testing::Values(
        PreviousCase{"Json", R"({"status":"failed","last_success_at":"2027-01-03T02:00:00.250Z"})",
                     false, 1798941600250},
        PreviousCase{"JsonNull", R"({"last_success_at":null})", false, std::nullopt},
        PreviousCase{"JsonNotRfc3339", R"({"last_success_at":"2027-01-03 02:00:00"})", false,
                     std::nullopt},
        PreviousCase{"JsonOutOfRange", R"({"last_success_at":"2027-13-03T02:00:00.250Z"})", false,
                     std::nullopt},
        PreviousCase{"JsonNumber", R"({"last_success_at":1798941600})", false, std::nullopt},
        PreviousCase{"NotJson", "gatesync_last_success_timestamp_seconds 1\n", false, std::nullopt},
        PreviousCase{"JsonArray", "[1]", false, std::nullopt},
        PreviousCase{"Metrics",
                     "# TYPE gatesync_last_success_timestamp_seconds gauge\n"
                     "gatesync_last_success_timestamp_seconds{output=\"o}\"} 1798941600.250\n",
                     true, 1798941600250},
        PreviousCase{"MetricsWithoutLabels", "gatesync_last_success_timestamp_seconds 1798941600\n",
                     true, 1798941600000},
        PreviousCase{"MetricsGarbageValue",
                     "gatesync_last_success_timestamp_seconds{output=\"o\"} soon\n", true,
                     std::nullopt},
        PreviousCase{"MetricsWithout", "gatesync_last_run_success{output=\"o\"} 0\n", true,
                     std::nullopt},
        PreviousCase{"JsonAsMetrics", R"({"last_success_at":"2027-01-03T02:00:00.250Z"})", true,
                     std::nullopt}),
    [](const testing::TestParamInfo<PreviousCase>& info) { return info.param.name; });

// Case counts, and the suffix must end the name, so r.PROM and r.prom.json are both refused.
TEST(ReportTextTest, TheMetricsFormIsChosenByTheExactSuffix) {
  EXPECT_TRUE(g::IsMetricsName("/var/lib/node_exporter/textfile/gatesync.prom"));
  EXPECT_FALSE(g::IsMetricsName("r.PROM"));
  EXPECT_FALSE(g::IsMetricsName("r.prom.json"));
  EXPECT_FALSE(g::IsMetricsName("r.json"));
}

}  // namespace

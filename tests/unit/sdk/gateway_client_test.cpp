// The API client against a gateway in the test process: every answer a
// gateway can give (error headers, token refusals, envelopes, pages that
// never end, the debug dump) is run through a whole sync job, checked by the
// error text, the rows, the requests made and the output file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_gateway.h"
#include "support/recording_clock.h"
#include "support/temp_dir.h"
#include "sdk/init.h"
#include "sdk/model.h"
#include "sdk/sync.h"

namespace {

namespace fs = std::filesystem;

// This origin serves as the client's BaseUrl in Sync and as the prefix of the URLs that DataUrl
// expects. It is also written out in the error text of the ApiPathNamingAnotherHost case, so a new
// port or host has to be changed there too.
constexpr char kBase[] = "http://127.0.0.1:8080";
// The failure text with all three header values empty. It stops right where the request id goes,
// so a case appends what follows: " (HTTP 500)", or "r1 (HTTP 503)" when the answer had an id. The
// status suffix is expected where the answer brought no X-Ca-Error-Code; with a code, as in
// SecondPageFails, the text ends after the id.
constexpr char kNoHeaders[] =
    "invoke api get fail, X-Ca-Error-Code: , X-Ca-Error-Message: ,X-Ca-Request-Id: ";

// GoogleTest finds PrintTo by argument-dependent lookup, so a failing parameterized test prints
// its case's name instead of the struct's raw bytes. The constraint keeps the template away from
// types that have no name member.
template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Pages count from 1. The default size equals Job::page_size, so a test that sets another page
// size must pass it here as well, as WalksPagesUntilAnEmptyOne does with 2000.
std::string DataUrl(int64_t page, int64_t size = 2) {
  return std::string(kBase) + "/api/x?pageNum=" + std::to_string(page) +
         "&pageSize=" + std::to_string(size);
}

// The settings of one run that tests vary. Retries are off by default, so a test that expects a
// transient fault to be repeated has to ask for it.
struct Job {
  std::string api_path = "/api/x";
  int64_t page_size = 2;
  bool debug = false;
  int64_t retries = 0;
};

// What a run returned: the status, whose text is the error line, and the row count. The tests
// expect the count to stay at 0 when a job fails, even if earlier pages had brought rows.
struct Outcome {
  base::Status status;
  int64_t count = 0;
};

// A sync job into out.csv of a fresh directory, through `gateway`.
class GatewayClientTest : public testing::Test {
 protected:
  // Derived tests reach the directory only through these four helpers, since dir_ is private. The
  // file name in them must stay the same, or the existence and content checks would look at a file
  // that Sync does not write.
  std::string OutPath() const { return dir_.Path("out.csv"); }
  bool OutExists() const { return dir_.Exists("out.csv"); }
  std::string ReadOut() const { return dir_.Read("out.csv"); }
  // Puts a file at the output path before a run, so that a test can check whether a failing job
  // leaves it alone.
  void WriteOut(const std::string& content) const { dir_.Write("out.csv", content); }

  // Sync hands the address of this clock to the client. Its waits add up over all Sync calls of
  // one test, so a test that syncs more than once must either clear them or mean its check for
  // both runs.
  fake::RecordingClock clock_;  // the waits between retries

  // Runs one whole job: sets up the process-wide client with the gateway's factory, swaps in the
  // recording clock, then writes out.csv. Each call starts with a new setup, so a test may call it
  // again with another gateway; the output path stays the same.
  Outcome Sync(fake::Gateway& gateway, const Job& job = Job()) {
    sdk::OAuth2Config cf;
    cf.ClientId = "demo-id";
    cf.ClientSecret = "demo-secret";
    cf.BaseUrl = kBase;
    cf.Debug = job.debug;
    sdk::InitOAuth2ClientCredentials(cf, gateway.Factory());
    // This has to come after the init call, so that the clock lands on the client just set up, and
    // before SyncToFile, so that the waits of the run show up in clock_.waits.
    sdk::GetOpenAPIClient()->clock = &clock_;
    sdk::APIConfig api;
    api.APIPath = job.api_path;
    api.PageSize = job.page_size;
    api.Retries = job.retries;
    Outcome outcome;
    // The count is filled in through the pointer, while the status is the return value. Both are
    // handed back unchecked, because many tests expect a failure.
    outcome.status = sdk::SyncToFile("csv", OutPath(), api, sdk::OutputOptions(), &outcome.count);
    return outcome;
  }

 private:
  // GoogleTest builds a new fixture object for each test, so each test, and each parameter of a
  // suite, begins with no out.csv.
  TempDir dir_;
};

// The code A401OT is what marks a refusal that is repeated with a new token. When the repeats are
// used up, the error is the bare code "A401OT", not the long text built from the headers.
const fake::Answer kRefusedToken =
    fake::NoBody(401, {{"X-Ca-Error-Code", "A401OT"}, {"X-Ca-Error-Message", "token expired"}});

// ---- A401OT: refused tokens --------------------------------------------------

struct RetryCase {
  // The name also becomes the suffix of the test's name, so in this and the other case structs it
  // must be unique within its suite and hold only letters, digits and underscores.
  const char* name;
  int refusals;        // A401OT answers to page 1 before it is served
  std::optional<fake::Answer> after;  // what page 1 gets then (none: the table's page)
  // In "Two", two refusals, the served page 1 and the empty page 2 make 4 requests. In "Six", only
  // 5 are sent: the first and four repeats, and the sixth queued refusal is not fetched.
  size_t requests;     // page 1 with its repeats, then page 2 when page 1 had rows
  int clients;         // the first client and one per repeat, each with a new token
  std::string error;   // "" for a job that succeeds with one row
};

class TokenRefusalTest : public GatewayClientTest, public testing::WithParamInterface<RetryCase> {};

// The token rule works with Job::retries at 0: the repeats after A401OT are not the retries that a
// job can ask for.
TEST_P(TokenRefusalTest, RepeatsWithAFreshTokenAtMostFourTimes) {
  const RetryCase& c = GetParam();
  fake::Gateway gateway;
  gateway.rows = 1;
  // Answers queued for one page are given out in the order they were added, one per request; once
  // they run out, the page comes from the table. That is why the case's own answer is queued after
  // the refusals.
  for (int i = 0; i < c.refusals; ++i) gateway.AnswerPage(1, kRefusedToken);
  if (c.after) gateway.AnswerPage(1, *c.after);
  const Outcome outcome = Sync(gateway);

  EXPECT_EQ(outcome.status.text(), c.error);
  EXPECT_EQ(outcome.count, c.error.empty() ? 1 : 0);
  EXPECT_EQ(OutExists(), c.error.empty());
  // A new token comes from a new client, so the clients built are one more than the repeats sent.
  EXPECT_EQ(gateway.clients_built(), c.clients);
  const std::vector<fake::Request>& requests = gateway.requests();
  ASSERT_EQ(requests.size(), c.requests);
  // The first request and each repeat carry a token of their own.
  std::set<int> tokens;
  // Counts the requests that were for page 1. The minimum matters for "Six": 6 refusals would give
  // 7, but only 5 requests exist, and the loop would read past the end. For "Two" it is 3, which
  // leaves the request for page 2 out.
  const size_t page_one = std::min<size_t>(requests.size(), static_cast<size_t>(c.refusals) + 1);
  for (size_t i = 0; i < page_one; ++i) {
    EXPECT_EQ(requests[i].url, DataUrl(1)) << i;
    tokens.insert(requests[i].token);
  }
  // The set drops duplicates, so its size equals the number of requests only if no token was sent
  // twice.
  EXPECT_EQ(tokens.size(), page_one);
}

// The limit lies between "Four" and "Five". Four refusals are followed by a fifth request that
// succeeds, and page 2 makes 6 requests in all; with five refusals that fifth request is refused
// too and the job ends. "TwoThenErrCode" and "TwoThenServerError" check that a different failure
// after the repeats is reported with its own text rather than as A401OT.
INSTANTIATE_TEST_SUITE_P(
    Refusals, TokenRefusalTest,
    testing::Values(RetryCase{"None", 0, {}, 2, 1, ""},
                    RetryCase{"Two", 2, {}, 4, 3, ""},
                    RetryCase{"Four", 4, {}, 6, 5, ""},
                    RetryCase{"Five", 5, {}, 5, 5, "A401OT"},
                    RetryCase{"Six", 6, {}, 5, 5, "A401OT"},
                    // Any accepted answer sets the count back, whatever its errCode.
                    RetryCase{"TwoThenErrCode", 2, fake::Ok(R"({"errCode":7,"errMsg":"busy"})"),
                              3, 3, "busy"},
                    // Another failure leaves the count as it is.
                    RetryCase{"TwoThenServerError", 2, fake::NoBody(500), 3, 3,
                              kNoHeaders + std::string(" (HTTP 500)")}),
    [](const testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

// ---- Gateway answers ---------------------------------------------------------

struct AnswerCase {
  const char* name;
  int64_t rows;         // the table, two rows a page
  // Only the first request for this page gets the answer; the other pages come from the table.
  // With rows at 0, page 1 can still bring rows through the answer, and page 2 is then the empty
  // page that ends the walk.
  int64_t page;         // the page answered with `answer`
  fake::Answer answer;
  // An empty text also means that the file must exist and the status must be ok, so a success case
  // needs nothing more than "".
  std::string error;    // "" for success; a prefix when `prefix_only`
  // Set where the case fixes only the start of the message, for example the part before the JSON
  // parser's own detail.
  bool prefix_only;
  int64_t count;        // rows written on success
  // A successful job counts the empty page at its end too: one page with rows takes 2 requests.
  size_t requests;
  // Stands last and has a default, so that the cases can leave it out of their braces.
  std::string api_path = "/api/x";
};

class GatewayAnswerTest : public GatewayClientTest,
                          public testing::WithParamInterface<AnswerCase> {};

// Runs without retries, so each fault shows its plain error text, without a count of retries, and
// one client is enough for every case.
TEST_P(GatewayAnswerTest, TurnsAnswersIntoRowsOrErrors) {
  const AnswerCase& c = GetParam();
  fake::Gateway gateway;
  gateway.rows = c.rows;
  gateway.AnswerPage(c.page, c.answer);
  Job job;
  job.api_path = c.api_path;
  const Outcome outcome = Sync(gateway, job);

  if (c.prefix_only) {
    EXPECT_TRUE(outcome.status.text().starts_with(c.error)) << outcome.status.text();
  } else {
    EXPECT_EQ(outcome.status.text(), c.error);
  }
  // Checked apart from the text, so that a status that failed with an empty message cannot pass
  // for a success.
  EXPECT_EQ(outcome.status.ok(), c.error.empty());
  EXPECT_EQ(outcome.count, c.count);
  EXPECT_EQ(OutExists(), c.error.empty());
  EXPECT_EQ(gateway.requests().size(), c.requests);
  EXPECT_EQ(gateway.clients_built(), 1);
}

// The argument is pasted in as JSON text, not as a string value: "null" gives a null data member,
// while an empty JSON string has to be passed with its quotes.
std::string Envelope(const std::string& data) { return R"({"errCode":0,"data":)" + data + "}"; }

// A 200 whose body broke off after `part`.
fake::Answer CutShort(std::string part, std::string error) {
  fake::Answer answer = fake::Raw(200, {}, std::move(part));
  // The status line still says 200, so the failure shows only through body_error. Whether the
  // fault may be retried is a separate flag, body_cut_short, which CutByTheConnection sets on top.
  answer.body_error = std::move(error);
  return answer;
}

// A 200 whose body passed the reader's limit after `part`.
fake::Answer OverTheLimit(std::string part) {
  fake::Answer answer = fake::Raw(200, {}, std::move(part));
  // No error text is given here: the message with the page number and the limit in bytes is
  // expected from the job itself.
  answer.body_over_limit = true;
  return answer;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GatewayAnswerTest,
    testing::Values(
        // Statuses other than 200.
        AnswerCase{"LowerCaseA401otIsNotRetried", 2, 1,
                   fake::NoBody(401, {{"X-Ca-Error-Code", "a401ot"},
                                      {"X-Ca-Error-Message", "token expired"},
                                      {"X-Ca-Request-Id", "r-1"}}),
                   "invoke api get fail, X-Ca-Error-Code: a401ot, X-Ca-Error-Message: "
                   "token expired,X-Ca-Request-Id: r-1",
                   false, 0, 1},
        AnswerCase{"HeaderNamesInAnyCase", 2, 1,
                   fake::NoBody(403, {{"x-ca-error-code", "E403"},
                                      {"X-CA-ERROR-MESSAGE", "forbidden"},
                                      {"x-Ca-Request-id", "r-2"}}),
                   "invoke api get fail, X-Ca-Error-Code: E403, X-Ca-Error-Message: "
                   "forbidden,X-Ca-Request-Id: r-2",
                   false, 0, 1},
        AnswerCase{"ServerErrorWithoutHeaders", 2, 1, fake::NoBody(500),
                   kNoHeaders + std::string(" (HTTP 500)"), false, 0, 1},
        AnswerCase{"CreatedIsNotOk", 2, 1,
                   fake::Raw(201, {}, Envelope(R"({"rows":[1]})")),
                   kNoHeaders + std::string(" (HTTP 201)"), false, 0, 1},
        AnswerCase{"TooManyRequests", 2, 1, fake::NoBody(429),
                   kNoHeaders + std::string(" (HTTP 429)"), false, 0, 1},
        AnswerCase{"BadGateway", 2, 1, fake::NoBody(502),
                   kNoHeaders + std::string(" (HTTP 502)"), false, 0, 1},
        AnswerCase{"ServiceUnavailable", 2, 1, fake::NoBody(503, {{"X-Ca-Request-Id", "r1"}}),
                   kNoHeaders + std::string("r1 (HTTP 503)"), false, 0, 1},
        AnswerCase{"EscapesInErrorHeaders", 2, 1,
                   fake::NoBody(500, {{"X-Ca-Error-Code", "E\x1b[5m"},
                                      {"X-Ca-Error-Message", "\x1b[2Jgone"},
                                      {"X-Ca-Request-Id", "r1\x07"}}),
                   "invoke api get fail, X-Ca-Error-Code: E\\x1b[5m, X-Ca-Error-Message: "
                   "\\x1b[2Jgone,X-Ca-Request-Id: r1\\x07",
                   false, 0, 1},
        // A failing second page: the first page's rows are dropped, nothing is written.
        AnswerCase{"SecondPageFails", 4, 2, fake::NoBody(503, {{"X-Ca-Error-Code", "E503"}}),
                   "invoke api get fail, X-Ca-Error-Code: E503, X-Ca-Error-Message: "
                   ",X-Ca-Request-Id: ",
                   false, 0, 2},
        // No response, or a body that did not arrive whole: never repeated.
        AnswerCase{"NoResponse", 4, 2, fake::NoResponse("connection refused"),
                   "invoke api get fail: Get \"" + DataUrl(2) + "\": connection refused", false,
                   0, 2},
        AnswerCase{"BodyCutShort", 2, 1,
                   CutShort(R"({"errCo)", "connection dropped while reading body"),
                   "read getapi response body fail: connection dropped while reading body", false,
                   0, 1},
        AnswerCase{"PageOverTheLimit", 2, 1,
                   OverTheLimit(R"({"errCode":0,"da)"),
                   "page 1 is larger than the limit of 1073741824 bytes", false, 0, 1},
        // The envelope.
        AnswerCase{"ErrCodeWithMessage", 2, 1, fake::Ok(R"({"errCode":5,"errMsg":"quota exceeded"})"),
                   "quota exceeded", false, 0, 1},
        AnswerCase{"ErrCodeWithoutMessage", 2, 1, fake::Ok(R"({"errCode":5})"),
                   "gateway error 5 (no message)", false, 0, 1},
        AnswerCase{"EmptyErrMsg", 2, 1, fake::Ok(R"({"errCode":40001,"errMsg":""})"),
                   "gateway error 40001 (no message)", false, 0, 1},
        AnswerCase{"EscapesInErrMsg", 2, 1,
                   fake::Ok(R"({"errCode":5,"errMsg":"\u001b[2Jscreen gone\u0007"})"),
                   "\\x1b[2Jscreen gone\\x07", false, 0, 1},
        AnswerCase{"LongErrMsg", 2, 1,
                   fake::Ok(R"({"errCode":5,"errMsg":")" + std::string(3000, 'm') + "\"}"),
                   std::string(1024, 'm') + "... (1976 more bytes)", false, 0, 1},
        // A 200 is judged by its envelope alone, whatever its headers say.
        AnswerCase{"A401otHeaderOnOk", 0, 1,
                   fake::Raw(200, {{"X-Ca-Error-Code", "A401OT"}},
                             Envelope(R"({"rows":[{"id":1}]})")),
                   "", false, 1, 2},
        AnswerCase{"NotJson", 2, 1, fake::Ok("<html>"), "parse getapi response body fail: ", true,
                   0, 1},
        AnswerCase{"ErrCodeFraction", 2, 1, fake::Ok(R"({"errCode":1.5})"),
                   "parse getapi response body fail: ", true, 0, 1},
        // The page body.
        AnswerCase{"DataNullEndsTheWalk", 2, 2, fake::Ok(Envelope("null")), "", false, 2, 2},
        AnswerCase{"DataWithoutRowsEndsTheWalk", 2, 2, fake::Ok(Envelope(R"({"totalNum":9})")), "",
                   false, 2, 2},
        AnswerCase{"DataAbsent", 2, 1, fake::Ok(R"({"errCode":0})"),
                   "unexpected end of JSON input", false, 0, 1},
        AnswerCase{"DataArray", 2, 1, fake::Ok(Envelope("[1]")),
                   "json: cannot unmarshal array into ", true, 0, 1},
        AnswerCase{"DataEmptyString", 2, 1, fake::Ok(Envelope(R"("")")),
                   "json: cannot unmarshal string into ", true, 0, 1},
        AnswerCase{"TotalNumFraction", 2, 1, fake::Ok(Envelope(R"({"totalNum":2.5,"rows":[1]})")),
                   "json: cannot unmarshal number 2.5 into DataResult.totalNum of type int64",
                   false, 0, 1},
        AnswerCase{"TotalNumString", 2, 1, fake::Ok(Envelope(R"({"totalNum":"10","rows":[1]})")),
                   "json: cannot unmarshal string into DataResult.totalNum of type int64", false,
                   0, 1},
        AnswerCase{"TotalNumNull", 0, 1,
                   fake::Ok(Envelope(R"({"totalNum":null,"rows":[{"id":1}]})")), "", false, 1, 2},
        AnswerCase{"RowsObject", 2, 1, fake::Ok(Envelope(R"({"rows":{"id":1}})")),
                   "json: cannot unmarshal object into DataResult.rows", true, 0, 1},
        AnswerCase{"RowNumberBeyondDouble", 2, 1, fake::Ok(Envelope(R"({"rows":[{"n":1e400}]})")),
                   "json: cannot unmarshal number 1e400 into ", true, 0, 1},
        AnswerCase{"CapitalRows", 0, 1, fake::Ok(Envelope(R"({"Rows":[{"id":1},{"id":2}]})")), "",
                   false, 2, 2},
        AnswerCase{"UpperCaseRows", 0, 1, fake::Ok(Envelope(R"({"ROWS":[{"id":1}]})")), "", false,
                   1, 2},
        // A short page does not end the walk; only an empty one does.
        AnswerCase{"ShortPageThenMore", 4, 1, fake::Ok(Envelope(R"({"rows":[{"id":0}]})")), "",
                   false, 3, 3},
        // An empty first page: the writer refuses the empty list, no file.
        AnswerCase{"EmptyFirstPage", 0, 1, fake::Ok(Envelope(R"({"rows":[]})")), "rows is empty",
                   false, 0, 1},
        // The token stays with the gateway's origin: nothing is requested.
        AnswerCase{"ApiPathNamingAnotherHost", 3, 1, {},
                   "api path \"@127.0.0.2:9/api/v1/x\" leads to http://127.0.0.2:9, away from the "
                   "gateway's origin http://127.0.0.1:8080; the token is not sent there",
                   false, 0, 0, "@127.0.0.2:9/api/v1/x"}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// ---- Paging ------------------------------------------------------------------

TEST_F(GatewayClientTest, WalksPagesUntilAnEmptyOne) {
  // 4500 rows at 2000 a page come as 2000, 2000 and 500, and the fourth request gets the empty
  // page that ends the walk. The short third page alone must not end it.
  fake::Gateway gateway;
  gateway.rows = 4500;
  Job job;
  job.page_size = 2000;
  const Outcome outcome = Sync(gateway, job);
  ASSERT_TRUE(outcome.status.ok()) << outcome.status.text();
  EXPECT_EQ(outcome.count, 4500);
  EXPECT_EQ(gateway.clients_built(), 1);
  const std::vector<fake::Request>& requests = gateway.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].url, DataUrl(static_cast<int64_t>(i) + 1, 2000));
    // The size limit travels with each request, so that the receiving side can stop reading at it
    // rather than take in the whole body first.
    EXPECT_EQ(requests[i].max_body, sdk::kMaxPageBytes);
    // Each page after the first is received into the buffer of the one before.
    if (i > 0) {
      // A capacity above zero shows that the request was handed a buffer that already had memory.
      // The first page has no earlier buffer, so it is left out.
      EXPECT_GT(requests[i].buffer_capacity, 0u) << "page " << i + 1;
    }
  }
  // Every row arrives once, in order.
  std::string expected = "id\n";
  // Comparing the whole file catches a row that is lost, doubled or moved at a page border, which
  // the count alone could miss.
  for (int id = 1; id <= 4500; ++id) expected += std::to_string(id) + "\n";
  EXPECT_EQ(ReadOut(), expected);
}

struct EndlessCase {
  const char* name;
  // The cycle is the number of distinct pages before page 1 comes round again: with 1, page 2 is
  // page 1 again, and with 4, page 5 is. With 0 the pages do not repeat and the table runs out as
  // usual.
  int64_t rows, cycle;
  // Makes the bytes of each page differ even where its rows are the same, so the check for
  // repeated pages cannot fire and only the limit on the total is left to stop the paging.
  bool stamp;
  std::string error;  // "" when the paging ends by itself
  // The page that gives the fault away has been requested too, so a cycle of 4 takes 5 requests.
  size_t requests;
};

class EndlessPagingTest : public GatewayClientTest,
                          public testing::WithParamInterface<EndlessCase> {};

// A gateway that never ends the paging is stopped with one line, and the
// file of an earlier run stays as it was.
TEST_P(EndlessPagingTest, StopsAndKeepsTheOldFile) {
  const EndlessCase& c = GetParam();
  const std::string old = "id,name\n7,from an earlier run\n";
  // The old file must be in place before the job starts; otherwise the check at the end could not
  // tell a kept file from one that was not written.
  WriteOut(old);
  fake::Gateway gateway;
  gateway.rows = c.rows;
  gateway.cycle = c.cycle;
  gateway.stamp = c.stamp;
  const Outcome outcome = Sync(gateway);
  EXPECT_EQ(outcome.status.text(), c.error);
  EXPECT_EQ(gateway.requests().size(), c.requests);
  if (c.error.empty()) {
    // For paging that ends by itself, each row of the table must have been counted once, stamp or
    // not.
    EXPECT_EQ(outcome.count, c.rows);
  } else {
    EXPECT_EQ(outcome.count, 0);
    EXPECT_EQ(ReadOut(), old);
  }
}

// Two checks are told apart here. Repeated bytes stop the first three cases while the rows
// received are still within the total limit: PageNumIgnored has 4 rows by page 2, with 2 * 3 + 2 =
// 8 allowed. The stamped case runs into the limit instead: page 11 brings 22 rows, which is not
// more than 2 * 10 + 2, so only page 12 stops it. StampedPagesThatEnd takes five full pages and
// the empty sixth.
INSTANTIATE_TEST_SUITE_P(
    Gateways, EndlessPagingTest,
    testing::Values(
        EndlessCase{"PageNumIgnored", 3, 1, false,
                    "page 2 repeats page 1 byte for byte: the gateway ignores pageNum, stopping",
                    2},
        EndlessCase{"PagesAlternate", 10, 2, false,
                    "page 3 repeats page 1 byte for byte: the gateway ignores pageNum, stopping",
                    3},
        EndlessCase{"PagesGoRoundACycle", 10, 4, false,
                    "page 5 repeats page 1 byte for byte: the gateway ignores pageNum, stopping",
                    5},
        // Ten rows reported, two per page: 22 rows may arrive, page 12 brings 24.
        EndlessCase{"PagesChangeButTheTotalIsReal", 10, 1, true,
                    "page 12 brings the rows received to 24, more than twice the totalNum of 10 "
                    "plus a page: the paging does not end, stopping",
                    12},
        // Pages that differ only in a stamp are not repeats.
        EndlessCase{"StampedPagesThatEnd", 10, 0, true, "", 6}),
    [](const testing::TestParamInfo<EndlessCase>& info) { return info.param.name; });

// ---- Debug output ------------------------------------------------------------

struct DebugCase {
  const char* name;
  int64_t rows;
  std::optional<fake::Answer> answer;  // page 1's answer (none: the table's)
  // Compared as a whole, so any other line that the job prints to standard output makes the case
  // fail.
  std::string out;      // standard output, whole
  // An empty prefix matches any text; the separate check of ok() is what makes such a case demand
  // success.
  std::string error;    // a prefix
};

class DebugDumpTest : public GatewayClientTest, public testing::WithParamInterface<DebugCase> {};

TEST_P(DebugDumpTest, ShowsEachAnswerWithServerTextEscaped) {
  const DebugCase& c = GetParam();
  fake::Gateway gateway;
  gateway.rows = c.rows;
  if (c.answer) gateway.AnswerPage(1, *c.answer);
  Job job;
  job.debug = true;
  // Only one capture of a stream may be active at a time in GoogleTest. It is closed right after
  // the job and before the checks, so that their failure messages go to the real output and not
  // into the text under test.
  testing::internal::CaptureStdout();
  const Outcome outcome = Sync(gateway, job);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, c.out);
  EXPECT_TRUE(outcome.status.text().starts_with(c.error)) << outcome.status.text();
  EXPECT_EQ(outcome.status.ok(), c.error.empty());
}

// Gives the cases a gateway like the one in the test, so that the expected body lines come from
// Page() and need not be spelled out as JSON.
fake::Gateway OneRow() {
  fake::Gateway gateway;
  gateway.rows = 1;
  return gateway;
}

// Header names are expected in canonical case and sorted, with the values of one name joined:
// "X-CUSTOM: v" and "x-custom: w" become X-Custom:[v w]. A line break inside a body is shown as a
// backslash and an n, so a body stays on one line; in the raw strings here those are two
// characters, and the ordinary "\n" after them ends the line. FourLinesPerPage has eight lines,
// because the empty second page is dumped as well.
INSTANTIATE_TEST_SUITE_P(
    Answers, DebugDumpTest,
    testing::Values(
        // URL, status and headers; no body line for a status other than 200.
        DebugCase{"FailedRequest", 2,
                  fake::NoBody(500, {{"X-Ca-Error-Code", "E500"},
                                     {"x-ca-request-id", "rid-9"},
                                     {"X-CUSTOM", "v"},
                                     {"x-custom", "w"}}),
                  DataUrl(1) + "\n500\n"
                               "map[X-Ca-Error-Code:[E500] X-Ca-Request-Id:[rid-9] X-Custom:[v w]]\n",
                  "invoke api get fail, X-Ca-Error-Code: E500, X-Ca-Error-Message: "
                  ",X-Ca-Request-Id: rid-9"},
        DebugCase{"ServerTextEscaped", 2,
                  fake::Raw(200,
                            {{"Content-Type", "application/json"}, {"X-Evil", "\x1b]0;owned\x07"}},
                            "{\"errCode\":5,\n\"errMsg\":\"\x1b[2J\"}\n"),
                  DataUrl(1) + "\n200\n"
                               "map[Content-Type:[application/json] X-Evil:[\\x1b]0;owned\\x07]]\n" +
                      R"({"errCode":5,\n"errMsg":"\x1b[2J"}\n)" + "\n",
                  // The raw ESC makes the body invalid JSON; the message quotes it safely.
                  "parse getapi response body fail: invalid character '\\x1b'"},
        // Four lines a page, the body as it came.
        DebugCase{"FourLinesPerPage", 1, {},
                  DataUrl(1) + "\n200\nmap[Content-Type:[application/json]]\n" +
                      OneRow().Page(1, 2) + "\n" + DataUrl(2) +
                      "\n200\nmap[Content-Type:[application/json]]\n" + OneRow().Page(2, 2) + "\n",
                  ""}),
    [](const testing::TestParamInfo<DebugCase>& info) { return info.param.name; });

// ---- Retries of transient faults ---------------------------------------------

using std::chrono::milliseconds;

// The value is passed as text because the header may hold seconds or an HTTP date, and one case
// needs a value that is neither.
fake::Answer WithRetryAfter(int status, std::string value) {
  return fake::NoBody(status, {{"Retry-After", std::move(value)}});
}

// Carries no X-Ca-Error-Code, so the A401OT rule does not apply and the Bearer challenge alone
// makes it retryable. The extra parameters around error="invalid_token" check that it is found
// among others.
const fake::Answer kInvalidToken = fake::NoBody(
    401, {{"WWW-Authenticate", R"(Bearer realm="gw", error="invalid_token", error_description="x")"}});

// The table of five rows, two a page, as a clean run writes it.
std::string CleanTable() {
  // The 5 must agree with the rows that the tests using this table set on their gateway.
  std::string table = "id\n";
  for (int id = 1; id <= 5; ++id) table += std::to_string(id) + "\n";
  return table;
}

struct TransientCase {
  const char* name;
  fake::Answer answer;  // page 2's first answer; the second is the table's page
  // For an HTTP status this is just "HTTP 503"; for a connection fault it is the whole fault text,
  // including the part in brackets.
  std::string cause;    // as the retry line names it
  milliseconds wait;
  int clients = 1;      // a new one for a retry that drops the token
};

class TransientFaultTest : public GatewayClientTest,
                           public testing::WithParamInterface<TransientCase> {};

// Puts the fault on page 2, so that rows are already held when it happens: they must be neither
// dropped nor written twice after the retry.
TEST_P(TransientFaultTest, IsRetriedAndTheTableIsTheCleanRunsBytes) {
  const TransientCase& c = GetParam();
  fake::Gateway gateway;
  gateway.rows = 5;
  gateway.AnswerPage(2, c.answer);
  Job job;
  job.retries = 3;
  testing::internal::CaptureStderr();
  const Outcome outcome = Sync(gateway, job);
  // The capture is ended before the first assertion, because a failing ASSERT returns at once and
  // would leave it open for the next test.
  const std::string err = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(outcome.status.ok()) << outcome.status.text();
  EXPECT_EQ(outcome.count, 5);
  EXPECT_EQ(ReadOut(), CleanTable());
  // Rounds up to whole seconds, as the message does: 1000 ms shows as 1, 1200 ms would show as 2,
  // and 0 stays 0.
  const int64_t shown = (c.wait.count() + 999) / 1000;
  EXPECT_EQ(err, "gatesync: page 2: " + c.cause + ", retrying in " + std::to_string(shown) +
                     " s (retry 1 of 3)\n");
  // A retry due at once is sent without a wait.
  EXPECT_EQ(clock_.waits, c.wait.count() > 0 ? std::vector<milliseconds>{c.wait}
                                             : std::vector<milliseconds>{});
  // Pages 1, 2, 2 again, 3, and the empty page 4.
  std::vector<std::string> urls;
  for (const fake::Request& r : gateway.requests()) urls.push_back(r.url);
  EXPECT_EQ(urls, (std::vector<std::string>{DataUrl(1), DataUrl(2), DataUrl(2), DataUrl(3),
                                            DataUrl(4)}));
  // Most faults keep the client and its token; a retry after invalid_token must come from a second
  // client.
  EXPECT_EQ(gateway.clients_built(), c.clients);
}

fake::Answer CutByTheConnection() {
  fake::Answer answer = CutShort(R"({"errCo)", "connection dropped while reading body (x)");
  // This flag marks a body that the connection broke off, which is worth another try. The same
  // kind of answer without it, as in Undecodable, ends the run.
  answer.body_cut_short = true;
  return answer;
}

// A Retry-After replaces the usual first wait of 1000 ms. The date case gives 05:00:30 less
// 05:00:00, so 30 s; a value that cannot be read falls back to 1000 ms. 600 s is the longest wait
// still accepted, and ARetryAfterOverTenMinutesEndsTheRun covers 601.
INSTANTIATE_TEST_SUITE_P(
    Faults, TransientFaultTest,
    testing::Values(
        TransientCase{"RequestTimeout", fake::NoBody(408), "HTTP 408", milliseconds(1000)},
        TransientCase{"TooManyRequests", fake::NoBody(429), "HTTP 429", milliseconds(1000)},
        TransientCase{"InternalError", fake::NoBody(500), "HTTP 500", milliseconds(1000)},
        TransientCase{"BadGateway", fake::NoBody(502), "HTTP 502", milliseconds(1000)},
        TransientCase{"Unavailable", fake::NoBody(503, {{"X-Ca-Error-Code", "E503"}}), "HTTP 503",
                      milliseconds(1000)},
        TransientCase{"GatewayTimeout", fake::NoBody(504), "HTTP 504", milliseconds(1000)},
        TransientCase{"RetryAfterSeconds", WithRetryAfter(503, "7"), "HTTP 503",
                      milliseconds(7000)},
        TransientCase{"RetryAfterZero", WithRetryAfter(429, "0"), "HTTP 429", milliseconds(0)},
        TransientCase{"RetryAfterAtTheLimit", WithRetryAfter(503, "600"), "HTTP 503",
                      milliseconds(600000)},
        // The clock stands at 05:00:00.
        TransientCase{"RetryAfterDate", WithRetryAfter(503, "Fri, 18 Dec 2026 05:00:30 GMT"),
                      "HTTP 503", milliseconds(30000)},
        TransientCase{"RetryAfterUnreadable", WithRetryAfter(503, "soon"), "HTTP 503",
                      milliseconds(1000)},
        TransientCase{"NoResponse", fake::Unavailable("connection refused (detail)"),
                      "connection refused (detail)", milliseconds(1000)},
        TransientCase{"BodyCutShort", CutByTheConnection(),
                      "connection dropped while reading body (x)", milliseconds(1000)},
        TransientCase{"BearerInvalidToken", kInvalidToken, "HTTP 401", milliseconds(1000), 2}),
    [](const testing::TestParamInfo<TransientCase>& info) { return info.param.name; });

struct NeverCase {
  const char* name;
  fake::Answer answer;  // page 1's answer
};

class NeverRetriedTest : public GatewayClientTest, public testing::WithParamInterface<NeverCase> {};

// With retries on, the fault ends the run at its first answer, with the text
// a run without retries gives.
TEST_P(NeverRetriedTest, FailsAtOnceWithTodaysText) {
  // The expected text is not written down but taken from a first run without retries, so the cases
  // hold only the answer. The second run, with five retries allowed, must then give the same text.
  const NeverCase& c = GetParam();
  fake::Gateway without;
  without.rows = 3;
  without.AnswerPage(1, c.answer);
  const Outcome today = Sync(without);
  // The fault has to fail the plain run; if it did not, comparing the two texts would prove
  // nothing.
  ASSERT_FALSE(today.status.ok());

  fake::Gateway gateway;
  gateway.rows = 3;
  gateway.AnswerPage(1, c.answer);
  Job job;
  job.retries = 5;
  testing::internal::CaptureStderr();
  const Outcome outcome = Sync(gateway, job);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(outcome.status.text(), today.status.text());
  // Counts the second gateway only. Its single request shows that no retry was sent, and the empty
  // standard error that none was announced.
  EXPECT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(gateway.clients_built(), 1);
  // The clock saw both runs, so this holds for the run without retries as well.
  EXPECT_TRUE(clock_.waits.empty());
  EXPECT_FALSE(OutExists());
}

fake::Answer Redirected() {
  fake::Answer answer = fake::NoBody(302, {{"Location", "http://127.0.0.2/x"}});
  // Tells the client that the redirect was not followed; this, too, is a final answer and not a
  // fault that may pass.
  answer.redirect_refused = true;
  return answer;
}

fake::Answer Undecodable() {
  fake::Answer answer = CutShort(R"({"errCo)", "cannot decode the body (x)");
  // Stated outright to show the contrast with CutByTheConnection: the body is unusable, but the
  // connection did not break it off, so asking again is not expected to help.
  answer.body_cut_short = false;
  return answer;
}

// Several cases miss the retry rule by one detail. A Retry-After does not make a 400 retryable. A
// 401 needs a Bearer challenge whose error is invalid_token, so another scheme, another error or a
// 403 with the same challenge ends the run. TlsVerification uses NoResponse, while the connection
// fault that is retried is made with Unavailable.
INSTANTIATE_TEST_SUITE_P(
    Faults, NeverRetriedTest,
    testing::Values(
        NeverCase{"BadRequest", WithRetryAfter(400, "1")},
        NeverCase{"NotFound", fake::NoBody(404)},
        NeverCase{"NotImplemented", fake::NoBody(501)},
        NeverCase{"UnauthorizedWithoutChallenge", fake::NoBody(401)},
        NeverCase{"BearerInsufficientScope",
                  fake::NoBody(401, {{"WWW-Authenticate", R"(Bearer error="insufficient_scope")"}})},
        NeverCase{"InvalidTokenOfAnotherScheme",
                  fake::NoBody(401, {{"WWW-Authenticate", R"(Basic error="invalid_token")"}})},
        NeverCase{"InvalidTokenOnForbidden",
                  fake::NoBody(403, {{"WWW-Authenticate", R"(Bearer error="invalid_token")"}})},
        NeverCase{"TlsVerification",
                  fake::NoResponse("TLS certificate verification failed (x)")},
        NeverCase{"RedirectRefused", Redirected()},
        NeverCase{"BodyUndecodable", Undecodable()},
        NeverCase{"EnvelopeNotJson", fake::Ok("<html>")},
        NeverCase{"ErrCode", fake::Ok(R"({"errCode":5,"errMsg":"quota exceeded"})")},
        NeverCase{"PageOverTheLimit", OverTheLimit(R"({"errCode":0,"da)")}),
    [](const testing::TestParamInfo<NeverCase>& info) { return info.param.name; });

struct UsedUpCase {
  const char* name;
  int64_t retries;
  // The job fails when this is greater than retries, since the first request and each retry use up
  // one failure.
  int failures;                    // 503s page 2 gets before its page
  std::string error;               // "" when the job succeeds
  // One entry for each retry sent. The final failure adds none, because nothing is sent after it.
  std::vector<milliseconds> waits;
};

class RetriesUsedUpTest : public GatewayClientTest,
                          public testing::WithParamInterface<UsedUpCase> {};

TEST_P(RetriesUsedUpTest, EndsWithTheLastFailureAndTheCount) {
  const UsedUpCase& c = GetParam();
  fake::Gateway gateway;
  gateway.rows = 5;
  for (int i = 0; i < c.failures; ++i) gateway.AnswerPage(2, fake::NoBody(503));
  Job job;
  job.retries = c.retries;
  testing::internal::CaptureStderr();
  const Outcome outcome = Sync(gateway, job);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.status.text(), c.error);
  EXPECT_EQ(clock_.waits, c.waits);
  // One request for page 1, then the failed ones for page 2, at most the first and its retries.
  // With 3 retries and 4 failures that is 1 + 4 = 5. With 3 failures it is 1 + 3 = 4, and the
  // success adds page 2 itself, page 3 and the empty page 4, so 7.
  const int64_t sent = 1 + std::min<int64_t>(c.failures, c.retries + 1);
  EXPECT_EQ(static_cast<int64_t>(gateway.requests().size()), sent + (c.error.empty() ? 3 : 0));
  // Each retry prints one line on standard error, so the line breaks must match the waits. The
  // cast avoids comparing the signed result of std::count with an unsigned size.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), static_cast<long>(c.waits.size())) << err;
  if (c.error.empty()) {
    EXPECT_EQ(ReadOut(), CleanTable());
  } else {
    EXPECT_FALSE(OutExists());
  }
}

// The text of a 503 without headers. Cases add the ending that tells why the job gave up: the
// retries used, or the wait that the gateway asked for.
const std::string k503 = kNoHeaders + std::string(" (HTTP 503)");

// The wait doubles from 1 s, and after 32 s the next step would be 64 s, so it is held at 60 s
// from the seventh retry on. OneRetry also checks the singular "1 retry" in the error text.
INSTANTIATE_TEST_SUITE_P(
    Counts, RetriesUsedUpTest,
    testing::Values(
        UsedUpCase{"OneRetry", 1, 2, k503 + " (after 1 retry)", {milliseconds(1000)}},
        UsedUpCase{"ThreeRetries", 3, 4, k503 + " (after 3 retries)",
                   {milliseconds(1000), milliseconds(2000), milliseconds(4000)}},
        UsedUpCase{"LastRetryPasses", 3, 3, "",
                   {milliseconds(1000), milliseconds(2000), milliseconds(4000)}},
        // 1, 2, 4 … 32, then 60 s each.
        UsedUpCase{"TheWaitStopsGrowingAtAMinute", 8, 9, k503 + " (after 8 retries)",
                   {milliseconds(1000), milliseconds(2000), milliseconds(4000),
                    milliseconds(8000), milliseconds(16000), milliseconds(32000),
                    milliseconds(60000), milliseconds(60000)}}),
    [](const testing::TestParamInfo<UsedUpCase>& info) { return info.param.name; });

// The count belongs to one request: each page has all its retries.
TEST_F(GatewayClientTest, EachPageHasItsOwnRetries) {
  fake::Gateway gateway;
  gateway.rows = 5;
  // Five failures in all against a limit of 2: the job can pass only if the count starts again for
  // each page. No page fails more than twice, so none goes over its own limit.
  for (int64_t page : {1, 2, 2, 3, 3}) gateway.AnswerPage(page, fake::NoBody(503));
  Job job;
  job.retries = 2;
  testing::internal::CaptureStderr();
  const Outcome outcome = Sync(gateway, job);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome.status.ok()) << outcome.status.text();
  EXPECT_EQ(ReadOut(), CleanTable());
  // The waits start again too: pages 2 and 3 both begin at 1 s and go on to 2 s, whatever the
  // pages before them needed.
  EXPECT_EQ(err,
            "gatesync: page 1: HTTP 503, retrying in 1 s (retry 1 of 2)\n"
            "gatesync: page 2: HTTP 503, retrying in 1 s (retry 1 of 2)\n"
            "gatesync: page 2: HTTP 503, retrying in 2 s (retry 2 of 2)\n"
            "gatesync: page 3: HTTP 503, retrying in 1 s (retry 1 of 2)\n"
            "gatesync: page 3: HTTP 503, retrying in 2 s (retry 2 of 2)\n");
}

TEST_F(GatewayClientTest, JitterMovesTheWaitByAFifthAtMost) {
  // The two values stand for the ends of the random range, and move the first wait of 1000 ms down
  // to 800 and up to 1200. The other tests leave clock_.random alone and expect waits of exactly
  // 1000 ms.
  for (const auto& [random, wait] : {std::pair{0.0, 800}, std::pair{0.999999, 1200}}) {
    fake::Gateway gateway;
    gateway.rows = 1;
    gateway.AnswerPage(1, fake::NoBody(503));
    // The clock outlives the loop's round, so without this the second round would find the first
    // one's wait as well.
    clock_.waits.clear();
    clock_.random = random;
    Job job;
    job.retries = 1;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Sync(gateway, job).status.ok());
    // The message rounds up to whole seconds, so 800 ms is shown as 1 s and 1200 ms as 2 s, while
    // the recorded wait keeps the milliseconds.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "gatesync: page 1: HTTP 503, retrying in " + std::string(wait > 1000 ? "2" : "1") +
                  " s (retry 1 of 1)\n");
    EXPECT_EQ(clock_.waits, std::vector<milliseconds>{milliseconds(wait)});
  }
}

TEST_F(GatewayClientTest, ARetryAfterOverTenMinutesEndsTheRun) {
  fake::Gateway gateway;
  gateway.rows = 3;
  // One second over the longest accepted wait. The wait is not cut down to the limit; the run ends
  // instead, although three retries are still unused.
  gateway.AnswerPage(1, WithRetryAfter(503, "601"));
  Job job;
  job.retries = 3;
  testing::internal::CaptureStderr();
  const Outcome outcome = Sync(gateway, job);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The ending names the wait that was asked for and not a number of retries, because none was
  // made.
  EXPECT_EQ(outcome.status.text(), k503 + " (the gateway asks to wait 601 s)");
  EXPECT_EQ(gateway.requests().size(), 1u);
  EXPECT_TRUE(clock_.waits.empty());
}

// A401OT keeps its own rule (four new tokens) whatever the challenge says, and
// does not use up the retries.
TEST_F(GatewayClientTest, A401otFollowsItsOwnRuleWithRetriesOn) {
  // A copy, so that the shared constant stays as it is for the other tests. The added challenge is
  // the one that makes kInvalidToken a counted retry; here the A401OT code must win over it.
  fake::Answer refusal = kRefusedToken;
  refusal.headers.emplace_back("WWW-Authenticate", R"(Bearer error="invalid_token")");
  fake::Gateway gateway;
  gateway.rows = 1;
  // Five refusals use up the first request and its four repeats. Had the retries applied, three of
  // them would have ended the run after four requests, with lines on standard error and waits.
  for (int i = 0; i < 5; ++i) gateway.AnswerPage(1, refusal);
  Job job;
  job.retries = 3;
  testing::internal::CaptureStderr();
  const Outcome outcome = Sync(gateway, job);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(outcome.status.text(), "A401OT");
  EXPECT_EQ(gateway.requests().size(), 5u);
  EXPECT_EQ(gateway.clients_built(), 5);
  // The repeats with a new token are sent at once, without the growing wait of the retries.
  EXPECT_TRUE(clock_.waits.empty());
}

// Retried invalid_token answers count against the retries, each with a new token.
TEST_F(GatewayClientTest, InvalidTokenRetriesAreCounted) {
  fake::Gateway gateway;
  gateway.rows = 1;
  // Three refusals meet the first request and both retries, so the limit of 2 ends the run, where
  // the A401OT rule would have gone on to a fourth request.
  for (int i = 0; i < 3; ++i) gateway.AnswerPage(1, kInvalidToken);
  Job job;
  job.retries = 2;
  testing::internal::CaptureStderr();
  const Outcome outcome = Sync(gateway, job);
  // The text is dropped on purpose, but the call is needed: it ends the capture, which would
  // otherwise still be open when the next test starts one.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.status.text(), kNoHeaders + std::string(" (HTTP 401) (after 2 retries)"));
  EXPECT_EQ(gateway.clients_built(), 3);
  std::set<int> tokens;
  for (const fake::Request& r : gateway.requests()) tokens.insert(r.token);
  // Three different tokens for three clients show that each retry really sent the new token and
  // did not reuse the refused one.
  EXPECT_EQ(tokens.size(), 3u);
}

}  // namespace

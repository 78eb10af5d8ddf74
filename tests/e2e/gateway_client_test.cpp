// The gateway client end to end: the real binary against the mock gateway,
// checked by what it prints, its exit status and the requests the mock saw.
// What goes over the wire is tested here (token requests, TLS, redirects,
// transport failures, compressed pages); how each answer of a gateway turns
// into rows or an error is tested in-process (tests/unit/gateway_client_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/gatesync_run.h"
#include "support/mock_gateway.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

constexpr int kJobFailed = 1;

// Parameterised cases show up in test listings by their name.
template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}
constexpr char kTokenBody[] = "grant_type=client_credentials&scope=QUARNEL-Basic";
constexpr char kFormTokenBody[] =
    "client_id=demo-id&client_secret=demo-secret&grant_type=client_credentials"
    "&scope=QUARNEL-Basic";
constexpr char kDemoBasic[] = "Basic ZGVtby1pZDpkZW1vLXNlY3JldA==";  // demo-id:demo-secret
constexpr char kRefusal[] = "oauth2: \"invalid_client\" \"client authentication failed\"";

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One job's configuration file.
struct Job {
  std::string base_url;
  std::string client_id = "demo-id";
  std::string client_secret = "demo-secret";
  std::string scopes;  // JSON text of the member; empty leaves it out
  int64_t timeout = 0;
  bool debug = false;
  std::string api_path = "/api/x";
  int64_t page_size = 2;

  std::string ConfigText() const {
    std::string oauth2 =
        "\"client_id\":" + Quoted(client_id) + ",\"client_secret\":" + Quoted(client_secret) +
        ",\"base_url\":" + Quoted(base_url) + ",\"timeout\":" + std::to_string(timeout) +
        ",\"debug\":" + (debug ? "true" : "false");
    if (!scopes.empty()) oauth2 += ",\"scopes\":" + scopes;
    return "{\"oauth2_config\":{" + oauth2 + "},\"api_config\":{\"api_path\":" + Quoted(api_path) +
           ",\"page_size\":" + std::to_string(page_size) + "},\"output_file\":\"out.csv\"}";
  }
};

// The client secret, the Basic credentials and every token the mock saw must
// stay out of the console.
void ExpectNoSecrets(const RunResult& run, const std::vector<LoggedRequest>& seen) {
  std::vector<std::string> secrets = {"demo-secret", "ZGVtby1pZDpkZW1vLXNlY3JldA"};
  for (const LoggedRequest& request : seen) {
    const std::string& auth = request.authorization;
    if (auth.starts_with("Bearer ")) secrets.push_back(auth.substr(7));
  }
  for (const std::string& secret : secrets) {
    EXPECT_EQ(run.out.find(secret), std::string::npos) << "stdout shows " << secret;
    EXPECT_EQ(run.err.find(secret), std::string::npos) << "stderr shows " << secret;
  }
}

// Runs `job` (its base_url defaulting to the mock's) from a configuration
// file in `dir`, and checks that no secret was printed.
RunResult RunJob(Job job, const MockGateway& gateway, const TempDir& dir) {
  if (job.base_url.empty()) job.base_url = gateway.base_url();
  dir.Write("config.json", job.ConfigText());
  RunResult run = RunGatesync({"-config", "config.json"}, dir.path());
  ExpectNoSecrets(run, gateway.Requests());
  return run;
}

std::string Synced(int64_t rows) { return "CSV：同步 " + std::to_string(rows) + " 条数据\n"; }

std::string DataUrl(const MockGateway& gateway, int64_t page = 1, int64_t size = 2) {
  return gateway.base_url() + "/api/x?pageNum=" + std::to_string(page) +
         "&pageSize=" + std::to_string(size);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// ---- Client authentication -------------------------------------------------

struct TokenCall {
  std::string authorization;
  std::string body;
};

struct AuthCase {
  const char* name;
  std::vector<std::string> mock_args;
  std::string client_id, client_secret;
  std::vector<TokenCall> token_calls;  // expected, in order
  size_t data_requests;
  bool refused;  // the job fails with the token endpoint's refusal
};

class ClientAuthTest : public testing::TestWithParam<AuthCase> {};

TEST_P(ClientAuthTest, TriesHeaderThenFormAndRemembersTheStyle) {
  const AuthCase& c = GetParam();
  // Three rows in pages of two: three data requests when all goes well.
  std::vector<std::string> args = {"--rows", "3"};
  args.insert(args.end(), c.mock_args.begin(), c.mock_args.end());
  MockGateway gateway(args);
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  Job job;
  job.client_id = c.client_id;
  job.client_secret = c.client_secret;
  RunResult run = RunJob(job, gateway, dir);

  if (c.refused) {
    EXPECT_EQ(run.out, "invoke api get fail: Get \"" + DataUrl(gateway) + "\": " + kRefusal + "\n");
    EXPECT_EQ(run.exit_code, kJobFailed);
    EXPECT_FALSE(dir.Exists("out.csv"));
  } else {
    EXPECT_EQ(run.out, Synced(3));
    EXPECT_EQ(run.exit_code, 0);
  }
  std::vector<LoggedRequest> tokens = gateway.TokenRequests();
  ASSERT_EQ(tokens.size(), c.token_calls.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].method, "POST") << "token request " << i;
    EXPECT_EQ(tokens[i].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(tokens[i].authorization, c.token_calls[i].authorization) << "token request " << i;
    EXPECT_EQ(tokens[i].body, c.token_calls[i].body) << "token request " << i;
  }
  EXPECT_EQ(gateway.DataRequests().size(), c.data_requests);
}

const TokenCall kHeader = {kDemoBasic, kTokenBody};
const TokenCall kForm = {"", kFormTokenBody};

INSTANTIATE_TEST_SUITE_P(
    Styles, ClientAuthTest,
    testing::Values(
        AuthCase{"HeaderAccepted", {}, "demo-id", "demo-secret", {kHeader}, 3, false},
        // Tokens last 5 s, so every request needs a new one: after the first
        // refusal the form style is used straight away.
        AuthCase{"HeaderRefused",
                 {"--auth-styles", "form", "--expires-in", "5"},
                 "demo-id",
                 "demo-secret",
                 {kHeader, kForm, kForm, kForm},
                 3,
                 false},
        AuthCase{"FormRefused",
                 {"--auth-styles", "header", "--expires-in", "5"},
                 "demo-id",
                 "demo-secret",
                 {kHeader, kHeader, kHeader},
                 3,
                 false},
        AuthCase{"BothRefused",
                 {"--auth-styles", "none"},
                 "demo-id",
                 "demo-secret",
                 {kHeader, kForm},
                 0,
                 true},
        AuthCase{"WrongSecret",
                 {},
                 "demo-id",
                 "nope",
                 {{"Basic ZGVtby1pZDpub3Bl", kTokenBody},
                  {"", "client_id=demo-id&client_secret=nope&" + std::string(kTokenBody)}},
                 0,
                 true},
        // Id and secret are form-encoded in both styles.
        AuthCase{"EscapedCredentials",
                 {"--client-id", "a b&c", "--client-secret", "p:w/%", "--auth-styles", "form"},
                 "a b&c",
                 "p:w/%",
                 {{"Basic YStiJTI2YzpwJTNBdyUyRiUyNQ==", kTokenBody},  // a+b%26c:p%3Aw%2F%25
                  {"", "client_id=a+b%26c&client_secret=p%3Aw%2F%25&" + std::string(kTokenBody)}},
                 3,
                 false},
        // Empty credentials: an empty Basic pair, or no form fields at all.
        AuthCase{"EmptyCredentials",
                 {"--client-id", "", "--client-secret", "", "--auth-styles", "form"},
                 "",
                 "",
                 {{"Basic Og==", kTokenBody}, {"", kTokenBody}},
                 3,
                 false}),
    [](const testing::TestParamInfo<AuthCase>& info) { return info.param.name; });

// ---- Token endpoint refusals -------------------------------------------------

struct TokenErrorCase {
  const char* name;
  std::string status, content_type, body;
  std::string text;  // what follows `Get "URL": `; a prefix when it ends in ": "
};

class TokenErrorTest : public testing::TestWithParam<TokenErrorCase> {};

TEST_P(TokenErrorTest, ReportsTheSecondAttemptsFailure) {
  const TokenErrorCase& c = GetParam();
  MockGateway gateway({"--rows", "1", "--token-error-status", c.status,
                       "--token-error-content-type", c.content_type, "--token-error-body", c.body});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  RunResult run = RunJob(Job(), gateway, dir);
  const std::string expected = "invoke api get fail: Get \"" + DataUrl(gateway) + "\": " + c.text;
  if (c.text.ends_with(": ")) {
    EXPECT_TRUE(run.out.starts_with(expected)) << run.out;
  } else {
    EXPECT_EQ(run.out, expected + "\n");
  }
  EXPECT_EQ(run.exit_code, kJobFailed);
  EXPECT_EQ(gateway.TokenRequests().size(), 2u);
  EXPECT_EQ(gateway.DataRequests().size(), 0u);
}

const char kJson[] = "application/json";

INSTANTIATE_TEST_SUITE_P(
    Refusals, TokenErrorTest,
    testing::Values(TokenErrorCase{"AllErrorMembers", "400", kJson,
                                   R"({"error":"invalid_scope","error_description":"bad scope",)"
                                   R"("error_uri":"https://e.example/x"})",
                                   R"(oauth2: "invalid_scope" "bad scope" "https://e.example/x")"},
                    TokenErrorCase{"ErrorDespiteOk", "200", kJson,
                                   R"({"access_token":"t","error":"access_denied"})",
                                   R"(oauth2: "access_denied")"},
                    TokenErrorCase{"FormErrorBody", "401", "application/x-www-form-urlencoded",
                                   "error=invalid_client&error_description=no+such+client",
                                   R"(oauth2: "invalid_client" "no such client")"},
                    TokenErrorCase{"PlainTextFailure", "503", "text/html", "<h1>down</h1>",
                                   "oauth2: cannot fetch token: 503 Service Unavailable\n"
                                   "Response: <h1>down</h1>"},
                    TokenErrorCase{"MissingAccessToken", "200", kJson, R"({"token_type":"bearer"})",
                                   "oauth2: server response missing access_token"},
                    TokenErrorCase{"UndecodableJson", "200", kJson, "{",
                                   "oauth2: cannot parse json: "}),
    [](const testing::TestParamInfo<TokenErrorCase>& info) { return info.param.name; });

// ---- Scopes ------------------------------------------------------------------

struct ScopeCase {
  const char* name;
  std::string scopes;  // JSON text; empty leaves the member out
  std::string body;
};

class ScopeTest : public testing::TestWithParam<ScopeCase> {};

TEST_P(ScopeTest, JoinsScopesWithSpaces) {
  MockGateway gateway({"--rows", "1"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  Job job;
  job.scopes = GetParam().scopes;
  RunResult run = RunJob(job, gateway, dir);
  EXPECT_EQ(run.out, Synced(1));
  std::vector<LoggedRequest> tokens = gateway.TokenRequests();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].body, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Scopes, ScopeTest,
    testing::Values(ScopeCase{"Absent", "", kTokenBody}, ScopeCase{"Empty", "[]", kTokenBody},
                    ScopeCase{"Two", R"(["a","b"])", "grant_type=client_credentials&scope=a+b"},
                    ScopeCase{"Escaped", R"(["x/y","é"])",
                              "grant_type=client_credentials&scope=x%2Fy+%C3%A9"}),
    [](const testing::TestParamInfo<ScopeCase>& info) { return info.param.name; });

// ---- Token lifetime ------------------------------------------------------------

struct LifetimeCase {
  const char* name;
  std::vector<std::string> mock_args;
  size_t token_requests;  // for three data requests
};

class TokenLifetimeTest : public testing::TestWithParam<LifetimeCase> {};

TEST_P(TokenLifetimeTest, RenewsShortLivedTokensBeforeEveryRequest) {
  std::vector<std::string> args = {"--rows", "3"};
  args.insert(args.end(), GetParam().mock_args.begin(), GetParam().mock_args.end());
  MockGateway gateway(args);
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  RunResult run = RunJob(Job(), gateway, dir);
  EXPECT_EQ(run.out, Synced(3));
  EXPECT_EQ(gateway.DataRequests().size(), 3u);
  EXPECT_EQ(gateway.TokenRequests().size(), GetParam().token_requests);
}

INSTANTIATE_TEST_SUITE_P(
    Lifetimes, TokenLifetimeTest,
    testing::Values(LifetimeCase{"FiveSeconds", {"--expires-in", "5"}, 3},
                    LifetimeCase{"TenSeconds", {"--expires-in", "10"}, 3},
                    LifetimeCase{"OneSecond", {"--expires-in", "1"}, 3},
                    LifetimeCase{"NegativeSeconds", {"--expires-in", "-30"}, 3},
                    LifetimeCase{"TwelveSeconds", {"--expires-in", "12"}, 1},
                    LifetimeCase{"Zero", {"--expires-in", "0"}, 1},
                    LifetimeCase{"Absent", {"--expires-in", "none"}, 1},
                    LifetimeCase{"JsonString", {"--expires-in", "str:5"}, 3},
                    LifetimeCase{"FormBody", {"--token-format", "form", "--expires-in", "5"}, 3},
                    LifetimeCase{"TextBody", {"--token-format", "text", "--expires-in", "5"}, 3},
                    LifetimeCase{"FormBodyWithoutExpiry",
                                 {"--token-format", "form", "--expires-in", "none"},
                                 1},
                    LifetimeCase{"NoTokenType", {"--token-type", "none"}, 1}),
    [](const testing::TestParamInfo<LifetimeCase>& info) { return info.param.name; });

TEST(GatewayClient, FailingSecondPageLeavesAnExistingFileUntouched) {
  TempDir dir;
  std::string file = dir.Write("answer.txt", "503\nX-Ca-Error-Code: E503\n\n");
  MockGateway gateway({"--rows", "4", "--page-response", "2=" + file});
  ASSERT_TRUE(gateway.ready());
  const std::string before = "keep,me\r\n\xff\n";
  dir.Write("out.csv", before);
  RunResult run = RunJob(Job(), gateway, dir);
  EXPECT_EQ(run.out,
            "invoke api get fail, X-Ca-Error-Code: E503, X-Ca-Error-Message: ,X-Ca-Request-Id: \n");
  EXPECT_EQ(run.exit_code, kJobFailed);
  EXPECT_EQ(dir.Read("out.csv"), before);
  EXPECT_EQ(gateway.DataRequests().size(), 2u);
}

// ---- Hostile gateways --------------------------------------------------------------

// Replaces every "{name}" in `text` by its value.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string key = "{" + name + "}";
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

struct HostileCase {
  const char* name;
  std::vector<std::string> mock_args;
  std::string raw;       // page 1's answer ("" for the table's); may name {victim}
  std::string api_path;  // may name {victim}
  std::string out;       // may name {data_url}, {victim} and {gateway}
  size_t token_requests, data_requests;
};

class HostileGatewayTest : public testing::TestWithParam<HostileCase> {};

// Every hostile answer ends the job with one clear error and exit status 1;
// nothing goes to another host (a second mock on 127.0.0.2 listens for it),
// no request is smuggled in, and no credential shows.
TEST_P(HostileGatewayTest, FailsCleanlyAndSendsNothingElsewhere) {
  const HostileCase& c = GetParam();
  MockGateway victim({"--rows", "1", "--listen", "127.0.0.2"});
  ASSERT_TRUE(victim.ready());
  const std::string victim_origin = "127.0.0.2:" + std::to_string(victim.port());
  TempDir dir;
  std::vector<std::string> args = {"--rows", "3"};
  if (!c.raw.empty()) {
    const std::string raw = Fill(c.raw, {{"victim", victim_origin}});
    args.insert(args.end(), {"--page-response", "1=" + dir.Write("answer.txt", raw)});
  }
  args.insert(args.end(), c.mock_args.begin(), c.mock_args.end());
  MockGateway gateway(args);
  ASSERT_TRUE(gateway.ready());
  Job job;
  job.api_path = Fill(c.api_path, {{"victim", victim_origin}});
  RunResult run = RunJob(job, gateway, dir);

  EXPECT_EQ(run.out, Fill(c.out, {{"data_url", DataUrl(gateway)},
                                  {"victim", victim_origin},
                                  {"gateway", "127.0.0.1:" + std::to_string(gateway.port())}}));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, kJobFailed);
  EXPECT_FALSE(dir.Exists("out.csv"));
  EXPECT_EQ(gateway.TokenRequests().size(), c.token_requests);
  EXPECT_EQ(gateway.DataRequests().size(), c.data_requests);
  for (const LoggedRequest& request : gateway.Requests()) {
    EXPECT_TRUE(request.path == "/oauth2/token" || request.path == "/api/x") << request.path;
  }
  EXPECT_TRUE(victim.Requests().empty());
}

const char kSmuggling[] = "a\r\nGET /smuggled HTTP/1.1\r\nHost: victim\r\n\r\n";
const char kGetFail[] = "invoke api get fail: Get \"{data_url}\": ";
const char kNoHeaders[] = "invoke api get fail, X-Ca-Error-Code: , X-Ca-Error-Message: ,X-Ca-Request-Id: ";

INSTANTIATE_TEST_SUITE_P(
    Answers, HostileGatewayTest,
    testing::Values(
        // Tokens that would split the request: both styles are tried, nothing is sent.
        HostileCase{"LineBreaksInAccessToken", {"--access-token", kSmuggling}, "", "/api/x",
                    kGetFail + std::string("oauth2: server response has a control character in "
                                           "access_token\n"),
                    2, 0},
        HostileCase{"LineBreakInFormEncodedToken",
                    {"--token-format", "form", "--access-token", "a\nb"}, "", "/api/x",
                    kGetFail + std::string("oauth2: server response has a control character in "
                                           "access_token\n"),
                    2, 0},
        HostileCase{"LineBreaksInTokenType", {"--token-type", "bearer\r\nX-Smuggled: 1"}, "",
                    "/api/x",
                    kGetFail + std::string(R"(oauth2: token_type "bearer\r\nX-Smuggled: 1" is )"
                                           "not an HTTP token\n"),
                    2, 0},
        // Token endpoint refusals: escaped, cut, the secret hidden.
        HostileCase{"EchoingTokenEndpoint", {"--echo-token-request"}, "", "/api/x",
                    kGetFail + std::string("oauth2: cannot fetch token: 401 Unauthorized\n"
                                           "Response: Authorization: \\nclient_id=demo-id&"
                                           "client_secret=***&grant_type=client_credentials&"
                                           "scope=QUARNEL-Basic\\n\n"),
                    2, 0},
        HostileCase{"HtmlErrorPage",
                    {"--token-error-status", "502", "--token-error-content-type", "text/html",
                     "--token-error-body",
                     "<html>\n<head><title>502</title></head>\n<body>\n\x1b[2J<h1>Bad "
                     "Gateway</h1>\n</body>\n</html>\n"},
                    "", "/api/x",
                    kGetFail + std::string("oauth2: cannot fetch token: 502 Bad Gateway\nResponse: "
                                           "<html>\\n<head><title>502</title></head>\\n<body>"
                                           "\\n\\x1b[2J<h1>Bad Gateway</h1>\\n</body>\\n"
                                           "</html>\\n\n"),
                    2, 0},
        HostileCase{"LongTokenErrorBody",
                    {"--token-error-status", "500", "--token-error-content-type", "text/plain",
                     "--token-error-body", std::string(5000, 'e')},
                    "", "/api/x",
                    kGetFail + std::string("oauth2: cannot fetch token: 500 Internal Server "
                                           "Error\nResponse: ") +
                        std::string(1024, 'e') + "... (3976 more bytes)\n",
                    2, 0},
        // The token stays with the gateway's origin.
        HostileCase{"RedirectToAnotherOrigin", {}, "302\nLocation: http://{victim}/api/x\n\n",
                    "/api/x",
                    kNoHeaders + std::string(" (HTTP 302, redirect to another origin refused)\n"),
                    1, 1}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// ---- Transport failures and time limits --------------------------------------------

TEST(GatewayClient, NothingListeningFailsAtTheTokenRequest) {
  int port;
  {
    MockGateway probe({});
    ASSERT_TRUE(probe.ready());
    port = probe.port();
  }  // the port is free again
  TempDir dir;
  Job job;
  job.base_url = "http://127.0.0.1:" + std::to_string(port);
  dir.Write("config.json", job.ConfigText());
  RunResult run = RunGatesync({"-config", "config.json"}, dir.path());
  const std::string prefix = "invoke api get fail: Get \"" + job.base_url +
                             "/api/x?pageNum=1&pageSize=2\": Post \"" + job.base_url +
                             "/oauth2/token\": ";
  EXPECT_TRUE(run.out.starts_with(prefix)) << run.out;
  EXPECT_GT(run.out.size(), prefix.size() + 1) << "no cause given";
  EXPECT_EQ(run.exit_code, kJobFailed);
  ExpectNoSecrets(run, {});
}

TEST(GatewayClient, DroppedConnectionNamesTheDataUrl) {
  TempDir dir;
  std::string file = dir.Write("answer.txt", "0\n\n");
  MockGateway gateway({"--rows", "2", "--page-response", "1=" + file});
  ASSERT_TRUE(gateway.ready());
  RunResult run = RunJob(Job(), gateway, dir);
  const std::string prefix = "invoke api get fail: Get \"" + DataUrl(gateway) + "\": ";
  EXPECT_TRUE(run.out.starts_with(prefix)) << run.out;
  EXPECT_GT(run.out.size(), prefix.size() + 1) << "no cause given";
  EXPECT_EQ(run.exit_code, kJobFailed);
  EXPECT_FALSE(dir.Exists("out.csv"));
}

TEST(GatewayClient, PasswordInBaseUrlIsMaskedInErrors) {
  TempDir dir;
  std::string file = dir.Write("answer.txt", "0\n\n");
  MockGateway gateway({"--rows", "2", "--page-response", "1=" + file});
  ASSERT_TRUE(gateway.ready());
  Job job;
  job.base_url = "http://user:pw@127.0.0.1:" + std::to_string(gateway.port());
  RunResult run = RunJob(job, gateway, dir);
  const std::string masked = "http://user:***@127.0.0.1:" + std::to_string(gateway.port());
  EXPECT_TRUE(run.out.starts_with("invoke api get fail: Get \"" + masked +
                                  "/api/x?pageNum=1&pageSize=2\": "))
      << run.out;
  EXPECT_EQ(run.out.find(":pw@"), std::string::npos) << run.out;
}

// The mock holds the answer far longer than the limit (it lets go when it is
// stopped), so only the limit can end the request.
TEST(GatewayClient, TimeLimitEndsASlowRequest) {
  MockGateway gateway({"--rows", "1", "--delay-ms", "3600000"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  Job job;
  job.timeout = 1;
  RunResult run = RunJob(job, gateway, dir);
  EXPECT_TRUE(run.out.starts_with("invoke api get fail: Get \"" + DataUrl(gateway) + "\": "))
      << run.out;
  EXPECT_NE(run.out.find("time limit"), std::string::npos) << run.out;
  EXPECT_EQ(run.exit_code, kJobFailed);
}

// ---- URLs and paging ---------------------------------------------------------------

struct UrlCase {
  const char* name;
  std::string base_suffix;  // appended to the mock's origin
  std::string api_path;
  int64_t page_size;
  std::string token_path, data_path, data_query;  // of the first requests
};

class RequestUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(RequestUrlTest, AppendsPagingToThePath) {
  const UrlCase& c = GetParam();
  MockGateway gateway({"--rows", "1"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  Job job;
  job.base_url = gateway.base_url() + c.base_suffix;
  job.api_path = c.api_path;
  job.page_size = c.page_size;
  RunJob(job, gateway, dir);
  std::vector<LoggedRequest> tokens = gateway.TokenRequests();
  std::vector<LoggedRequest> data = gateway.DataRequests();
  ASSERT_FALSE(tokens.empty());
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(tokens[0].path, c.token_path);
  EXPECT_EQ(data[0].method, "GET");
  EXPECT_EQ(data[0].path, c.data_path);
  EXPECT_EQ(data[0].query, c.data_query);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, RequestUrlTest,
    testing::Values(UrlCase{"PlainPath", "", "/api/x", 7, "/oauth2/token", "/api/x",
                            "pageNum=1&pageSize=7"},
                    UrlCase{"PathWithQuery", "", "/api/x?a=1", 7, "/oauth2/token", "/api/x",
                            "a=1&pageNum=1&pageSize=7"},
                    UrlCase{"PathEndingInQuestionMark", "", "/api/x?", 7, "/oauth2/token", "/api/x",
                            "&pageNum=1&pageSize=7"},
                    UrlCase{"PageSizeZero", "", "/api/x", 0, "/oauth2/token", "/api/x",
                            "pageNum=1&pageSize=2000"},
                    UrlCase{"PageSizeMax", "", "/api/x", 10000, "/oauth2/token", "/api/x",
                            "pageNum=1&pageSize=10000"},
                    UrlCase{"PageSizeAboveMax", "", "/api/x", 10001, "/oauth2/token", "/api/x",
                            "pageNum=1&pageSize=10000"},
                    UrlCase{"PageSizeNegative", "", "/api/x", -1, "/oauth2/token", "/api/x",
                            "pageNum=1&pageSize=-1"},
                    UrlCase{"BaseWithPrefix", "/gw", "/api/x", 7, "/gw/oauth2/token", "/gw/api/x",
                            "pageNum=1&pageSize=7"},
                    UrlCase{"BaseWithTrailingSlash", "/", "/api/x", 7, "//oauth2/token", "//api/x",
                            "pageNum=1&pageSize=7"}),
    [](const testing::TestParamInfo<UrlCase>& info) { return info.param.name; });

TEST(GatewayClientAtOrigin, OptionDrivenRunUsesTheBuiltInOriginAndDefaults) {
  MockGateway gateway({"--rows", "3"}, GATESYNC_E2E_PORT);
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  RunResult run = RunGatesync(
      {"-c", "demo-id", "-s", "demo-secret", "-a", "/api/x", "-o", "out.csv"}, dir.path());
  EXPECT_EQ(run.out, Synced(3));
  EXPECT_EQ(run.exit_code, 0);
  ExpectNoSecrets(run, gateway.Requests());
  std::vector<LoggedRequest> tokens = gateway.TokenRequests();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].body, kTokenBody);
  std::vector<LoggedRequest> data = gateway.DataRequests();
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].query, "pageNum=1&pageSize=2000");
  EXPECT_EQ(data[1].query, "pageNum=2&pageSize=2000");
}

TEST(GatewayClient, CompressedPagesArriveWhole) {
  MockGateway gateway({"--rows", "300", "--compress"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  Job job;
  job.page_size = 100;
  RunResult run = RunJob(job, gateway, dir);
  EXPECT_EQ(run.out, Synced(300));
  std::vector<std::string> lines = Lines(dir.Read("out.csv"));
  ASSERT_EQ(lines.size(), 301u);
  EXPECT_EQ(lines[300], "300,name-300,150");
}

TEST(GatewayClient, FixtureRowsArriveWhole) {
  MockGateway gateway(
      {"--fixture", std::string(GATESYNC_SOURCE_DIR) + "/tests/fixtures/mixed_rows.json"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  RunResult run = RunJob(Job(), gateway, dir);
  EXPECT_EQ(run.out, Synced(5));
  EXPECT_EQ(gateway.DataRequests().size(), 4u);  // pages of 2, 2, 1, 0 rows
}

}  // namespace
}  // namespace e2e

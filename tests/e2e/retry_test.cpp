// Retries end to end: the real binary against the mock gateway's injected
// faults (statuses with Retry-After, dropped connections, bodies cut short,
// Bearer invalid_token challenges, token endpoint faults), checked by the
// bytes written, the lines printed and the requests the mock saw. Which
// answers are retried, and the waits, are tested in-process
// (tests/unit/sdk/gateway_client_test.cpp) with a clock that does not wait.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/gatesync_run.h"
#include "support/mock_gateway.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

constexpr char kNoHeaders[] =
    "invoke api get fail, X-Ca-Error-Code: , X-Ca-Error-Message: ,X-Ca-Request-Id: ";

// A job of the mock's table, two rows a page, into out.csv; `retries` < 0
// leaves the key out.
std::string Config(const MockGateway& gateway, int64_t retries) {
  std::string api = R"("api_path":"/api/x","page_size":2)";
  if (retries >= 0) api += ",\"retries\":" + std::to_string(retries);
  return R"({"oauth2_config":{"client_id":"demo-id","client_secret":"demo-secret","base_url":")" +
         gateway.base_url() + R"("},"api_config":{)" + api + R"(},"output_file":"out.csv"})";
}

RunResult RunJob(const MockGateway& gateway, const TempDir& dir, int64_t retries) {
  dir.Write("config.json", Config(gateway, retries));
  return RunGatesync({"-config", "config.json"}, dir.path());
}

// The table of five rows as a run without faults writes it.
std::string CleanTable() {
  MockGateway gateway({"--rows", "5"});
  TempDir dir;
  const RunResult r = RunJob(gateway, dir, -1);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return dir.Read("out.csv");
}

std::vector<std::string> DataQueries(const MockGateway& gateway) {
  std::vector<std::string> queries;
  for (const LoggedRequest& r : gateway.DataRequests()) queries.push_back(r.query);
  return queries;
}

std::string Query(int page) { return "pageNum=" + std::to_string(page) + "&pageSize=2"; }

// Each fault over the wire in one run, one per page: the waits are real (about
// a second for each of the three), and the file holds the clean run's bytes.
TEST(RetryTest, FaultsOverTheWireAreRetriedAndTheBytesAreTheCleanRuns) {
  const std::string clean = CleanTable();
  // Data requests: page 1 dropped twice (libcurl itself sends a request again
  // once when a reused connection turns out closed), page 2 cut short, page 3
  // refused with a Bearer invalid_token challenge.
  MockGateway gateway({"--rows", "5", "--fail", "1=drop", "--fail", "2=drop", "--fail", "4=cut",
                       "--fail", "6=401-invalid-token", "--fail-token", "1=503:0",
                       "--fail-token", "2=503:0"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  const RunResult r = RunJob(gateway, dir, 2);

  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "CSV：同步 5 条数据\n");
  EXPECT_EQ(dir.Read("out.csv"), clean);
  const std::string err = r.err;
  EXPECT_NE(err.find("gatesync: token request: HTTP 503, retrying in 0 s (retry 1 of 2)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("gatesync: page 1: connection closed without a response ("),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("gatesync: page 2: connection closed before the whole body was read ("),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("gatesync: page 3: HTTP 401, retrying in "), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
  EXPECT_EQ(DataQueries(gateway),
            (std::vector<std::string>{Query(1), Query(1), Query(1), Query(2), Query(2), Query(3),
                                      Query(3), Query(4)}));
  // The Basic attempt and the form attempt refused, then Basic again; and a
  // new token after the invalid_token challenge.
  EXPECT_EQ(gateway.TokenRequests().size(), 4u);
}

struct FailCase {
  const char* name;
  std::vector<std::string> mock_args;
  int64_t retries;
  std::string out;  // "URL" stands for page 1's URL
  size_t data_requests;
  std::string err;
};

class RetryFailureTest : public testing::TestWithParam<FailCase> {};

TEST_P(RetryFailureTest, EndsWithTheUsualText) {
  const FailCase& c = GetParam();
  std::vector<std::string> args = {"--rows", "5"};
  args.insert(args.end(), c.mock_args.begin(), c.mock_args.end());
  MockGateway gateway(args);
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  const RunResult r = RunJob(gateway, dir, c.retries);
  EXPECT_EQ(r.exit_code, 1);
  std::string out = c.out;
  if (const size_t at = out.find("URL"); at != std::string::npos) {
    out.replace(at, 3, gateway.base_url() + "/api/x?" + Query(1));
  }
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(gateway.DataRequests().size(), c.data_requests);
  EXPECT_FALSE(dir.Exists("out.csv"));
}

const std::string k503 = kNoHeaders + std::string(" (HTTP 503)");

INSTANTIATE_TEST_SUITE_P(
    Faults, RetryFailureTest,
    testing::Values(
        // Without the key, or with 0, the first failure ends the run as it always did.
        FailCase{"KeyAbsent", {"--fail-every", "1=503:0"}, -1, k503 + "\n", 1, ""},
        FailCase{"Zero", {"--fail-every", "1=503:0"}, 0, k503 + "\n", 1, ""},
        FailCase{"UsedUp",
                 {"--fail-every", "1=503:0"},
                 2,
                 k503 + " (after 2 retries)\n",
                 3,
                 "gatesync: page 1: HTTP 503, retrying in 0 s (retry 1 of 2)\n"
                 "gatesync: page 1: HTTP 503, retrying in 0 s (retry 2 of 2)\n"},
        FailCase{"LongRetryAfter", {"--fail", "1=503:601"}, 3,
                 k503 + " (the gateway asks to wait 601 s)\n", 1, ""},
        FailCase{"NeverRetried", {"--fail", "1=404:0"}, 3, kNoHeaders + std::string(" (HTTP 404)\n"),
                 1, ""},
        // A token refusal naming an OAuth error: both styles once, no retry.
        FailCase{"OAuthErrorFromTheTokenEndpoint",
                 {"--token-error-status", "503", "--token-error-body",
                  R"({"error":"invalid_client"})"},
                 3, "invoke api get fail: Get \"URL\": oauth2: \"invalid_client\"\n", 0, ""}),
    [](const testing::TestParamInfo<FailCase>& info) { return info.param.name; });

// SIGINT during a wait ends the run at once, as during a request: the hidden
// file of the pages written so far goes, and the previous file stays.
TEST(RetryTest, AnInterruptDuringAWaitEndsTheRunAtOnce) {
  MockGateway gateway({"--rows", "5", "--fail", "2=503:30"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  dir.Write("out.csv", "previous\n");
  dir.Write("config.json", Config(gateway, 1));
  SpawnOptions options;
  options.cwd = dir.path();
  RunningGatesync run({"-config", "config.json"}, options);
  // The wait begins once page 2 has been refused.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (gateway.DataRequests().size() < 2 && std::chrono::steady_clock::now() < deadline &&
         !run.Ended()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(gateway.DataRequests().size(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the wait
  const auto sent = std::chrono::steady_clock::now();
  kill(run.pid(), SIGINT);
  const RunResult r = run.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  EXPECT_EQ(r.exit_code, 130);
  EXPECT_EQ(r.err, "gatesync: page 2: HTTP 503, retrying in 30 s (retry 1 of 1)\n");
  EXPECT_EQ(dir.Read("out.csv"), "previous\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "out.csv"}));
  EXPECT_EQ(gateway.DataRequests().size(), 2u);
}

}  // namespace
}  // namespace e2e

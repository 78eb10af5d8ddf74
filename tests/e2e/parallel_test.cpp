// Several page requests in flight (api_config.parallel), end to end: the real
// binary against the mock gateway must write the bytes, print the lines and
// exit as the same job with one request at a time does, and the mock's log
// shows which pages were asked for, how often, and with how many tokens.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/gatesync_run.h"
#include "support/mock_gateway.h"
#include "support/temp_dir.h"
#include "support/zip_package.h"

namespace e2e {
namespace {

constexpr int64_t kPageSize = 2;

struct Job {
  int64_t parallel = 1;
  int64_t retries = 0;
  std::string output = "out.csv";
};

// What a run left: its outcome, the file and the pages the mock was asked for.
struct Outcome {
  RunResult run;
  std::string file;  // empty when there is none
  std::map<int64_t, int> asked;  // page -> times
  size_t token_requests = 0;
  std::chrono::steady_clock::duration elapsed{};  // of the gatesync run
  std::set<int64_t> connections;  // the client ports the mock saw
  int64_t most_others = 0;        // the most requests it served as one arrived
};

int64_t PageOf(const LoggedRequest& r) {
  const size_t at = r.query.find("pageNum=");
  return at == std::string::npos ? 0 : std::stoll(r.query.substr(at + 8));
}

Outcome RunJob(const std::vector<std::string>& mock_args, const Job& job, const std::string& before = "") {
  Outcome outcome;
  MockGateway gateway(mock_args);
  if (!gateway.ready()) return outcome;
  TempDir dir;
  if (!before.empty()) dir.Write(job.output, before);
  dir.Write("config.json",
            "{\"oauth2_config\":{\"client_id\":\"demo-id\",\"client_secret\":\"demo-secret\","
            "\"base_url\":\"" + gateway.base_url() + "\"},\"api_config\":{\"api_path\":\"/api/x\","
            "\"page_size\":" + std::to_string(kPageSize) +
            ",\"parallel\":" + std::to_string(job.parallel) +
            ",\"retries\":" + std::to_string(job.retries) + "},\"output_file\":\"" + job.output +
            "\"}");
  const auto start = std::chrono::steady_clock::now();
  outcome.run = RunGatesync({"-config", "config.json"}, dir.path());
  outcome.elapsed = std::chrono::steady_clock::now() - start;
  if (dir.Exists(job.output)) outcome.file = dir.Read(job.output);
  for (const LoggedRequest& r : gateway.Requests()) {
    if (r.IsToken()) {
      ++outcome.token_requests;
    } else {
      ++outcome.asked[PageOf(r)];
    }
    outcome.connections.insert(r.client_port);
    outcome.most_others = std::max(outcome.most_others, r.serving);
  }
  return outcome;
}

void ExpectSameRun(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.run.exit_code, want.run.exit_code);
  EXPECT_EQ(got.run.out, want.run.out);
  EXPECT_EQ(got.run.err, want.run.err);
  EXPECT_EQ(got.file, want.file);
}

// Every page up to `last` (the one that ends the walk) asked for once, and
// none beyond the n-1 after it.
void ExpectPagesOnce(const Outcome& got, int64_t last, int64_t n) {
  for (int64_t page = 1; page <= last; ++page) EXPECT_EQ(got.asked.count(page), 1u) << page;
  for (const auto& [page, times] : got.asked) {
    EXPECT_EQ(times, 1) << "page " << page;
    EXPECT_LE(page, last + n - 1) << "page " << page;
  }
}

struct TableCase {
  int64_t n;
  int64_t pages;  // with rows
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << "n" << c.n << "_pages" << c.pages; }

class ParallelTable : public testing::TestWithParam<TableCase> {};

TEST_P(ParallelTable, WritesTheBytesOfOneRequestAtATime) {
  const TableCase& c = GetParam();
  const int64_t rows = c.pages == 0 ? 0 : c.pages * kPageSize - 1;  // the last page short
  const std::vector<std::string> args = {"--rows", std::to_string(rows)};
  const Outcome one = RunJob(args, Job{1});
  const Outcome got = RunJob(args, Job{c.n});
  ExpectSameRun(got, one);
  EXPECT_EQ(got.token_requests, 1u);
  ExpectPagesOnce(got, c.pages + 1, c.n);
  if (c.n == 1) {
    EXPECT_EQ(got.asked.size(), static_cast<size_t>(c.pages + 1));
  }
}

std::vector<TableCase> TableCases() {
  std::vector<TableCase> cases;
  for (int64_t n : {1, 2, 4, 16}) {
    for (int64_t pages : std::set<int64_t>{0, 1, n - 1, n, n + 1, 23}) cases.push_back({n, pages});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Pages, ParallelTable, testing::ValuesIn(TableCases()),
                         [](const testing::TestParamInfo<TableCase>& info) {
                           return testing::PrintToString(info.param);
                         });

// The same workbook, its creation time aside.
TEST(Parallel, WorkbookIsTheOneOfOneRequestAtATime) {
  const std::vector<std::string> args = {"--rows", "41", "--table", "demo"};
  const Job one_job{1, 0, "out.xlsx"}, job{4, 0, "out.xlsx"};
  Outcome one = RunJob(args, one_job);
  Outcome got = RunJob(args, job);
  ASSERT_EQ(one.run.exit_code, 0) << one.run.out;
  EXPECT_EQ(got.run.exit_code, 0) << got.run.out;
  EXPECT_EQ(got.run.out, one.run.out);
  std::map<std::string, std::string> parts[2];
  for (int i = 0; i < 2; ++i) {
    TempDir dir;
    Package package = ReadPackage(dir.Write("out.xlsx", i == 0 ? one.file : got.file));
    ASSERT_EQ(package.error, "");
    package.parts.erase("docProps/core.xml");
    parts[i] = std::move(package.parts);
  }
  EXPECT_EQ(parts[1], parts[0]);
}

// A page failing in the middle fails the run as it does one request at a
// time, whatever the pages after it answered, and the old file stays.
TEST(Parallel, FailingPageInTheMiddle) {
  TempDir dir;
  const std::string answer = dir.Write("answer.txt", "500\nX-Ca-Error-Code: E500\n\n");
  const std::vector<std::string> args = {"--rows", "40", "--page-response", "5=" + answer};
  const Outcome one = RunJob(args, Job{1}, "old\n");
  ASSERT_EQ(one.run.exit_code, 1);
  for (int64_t n : {2, 4, 16}) {
    SCOPED_TRACE(n);
    const Outcome got = RunJob(args, Job{n}, "old\n");
    ExpectSameRun(got, one);
    EXPECT_EQ(got.file, "old\n");
    ExpectPagesOnce(got, 5, n);
  }
}

// A401OT for the first requests in flight: one new token serves them all.
TEST(Parallel, RefusedTokenWhileOthersAreInFlight) {
  const std::vector<std::string> clean = {"--rows", "40"};
  const Outcome one = RunJob(clean, Job{1});
  for (int64_t refused : {1, 3}) {
    SCOPED_TRACE(refused);
    const Outcome got = RunJob({"--rows", "40", "--a401ot", std::to_string(refused)}, Job{4});
    ExpectSameRun(got, one);
    EXPECT_EQ(got.token_requests, 2u);
    size_t requests = 0;  // of the pages up to the empty one
    for (const auto& [page, times] : got.asked) requests += page <= 21 ? times : 0;
    EXPECT_EQ(requests, 21u + static_cast<size_t>(refused));
  }
}

// A gateway that ignores pageNum is stopped as one request at a time stops it.
TEST(Parallel, RepeatedPagesAreStopped) {
  const std::vector<std::string> args = {"--rows", "40", "--ignore-page-num"};
  const Outcome one = RunJob(args, Job{1});
  ASSERT_EQ(one.run.exit_code, 1);
  const Outcome got = RunJob(args, Job{8});
  ExpectSameRun(got, one);
  EXPECT_LE(got.asked.rbegin()->first, 2 + 7);
}

// Retried faults give the clean run's bytes; only the failed request is
// sent again. (Faults without Retry-After wait a second or more: the pages
// in flight meet them in tests/unit/sdk/page_walk_test.cpp.)
TEST(Parallel, RetriesRepeatOnlyTheFailedRequest) {
  const Outcome clean = RunJob({"--rows", "40"}, Job{1});
  for (const std::string fault : {"503:0", "429:0"}) {
    SCOPED_TRACE(fault);
    const Outcome got = RunJob({"--rows", "40", "--fail", "3=" + fault}, Job{4, 2});
    EXPECT_EQ(got.run.exit_code, 0) << got.run.out << got.run.err;
    EXPECT_EQ(got.run.out, clean.run.out);
    EXPECT_EQ(got.file, clean.file);
    EXPECT_NE(got.run.err.find("(retry 1 of 2)"), std::string::npos) << got.run.err;
    size_t requests = 0, twice = 0;
    for (const auto& [page, times] : got.asked) {
      requests += times;
      twice += times == 2 ? 1 : 0;
    }
    EXPECT_EQ(twice, 1u);
    EXPECT_LE(requests, 21u + 1 + 3);
    EXPECT_EQ(got.token_requests, 1u);
  }
}

// SIGINT while a retry waits and other pages are in flight ends the run at
// once: the hidden file of the pages written so far goes, the previous file
// stays.
TEST(Parallel, AnInterruptEndsTheRunAtOnce) {
  MockGateway gateway({"--rows", "40", "--fail", "5=503:30"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  dir.Write("out.csv", "previous\n");
  dir.Write("config.json",
            "{\"oauth2_config\":{\"client_id\":\"demo-id\",\"client_secret\":\"demo-secret\","
            "\"base_url\":\"" + gateway.base_url() + "\"},\"api_config\":{\"api_path\":\"/api/x\","
            "\"page_size\":2,\"parallel\":4,\"retries\":1},\"output_file\":\"out.csv\"}");
  SpawnOptions options;
  options.cwd = dir.path();
  RunningGatesync run({"-config", "config.json"}, options);
  // The fifth request to arrive waits 30 s for its retry; the pages before
  // it and the window behind it arrive meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (gateway.DataRequests().size() < 5 && std::chrono::steady_clock::now() < deadline &&
         !run.Ended()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(gateway.DataRequests().size(), 5u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the wait
  const auto sent = std::chrono::steady_clock::now();
  kill(run.pid(), SIGINT);
  const RunResult r = run.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  EXPECT_EQ(r.exit_code, 130);
  EXPECT_NE(r.err.find("retrying in 30 s (retry 1 of 1)"), std::string::npos) << r.err;
  EXPECT_EQ(dir.Read("out.csv"), "previous\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "out.csv"}));
}

// Pages are waited for together: the mock's record shows a request that
// arrived while seven others were being served. 17 requests of 200 ms each
// take 3.4 s one at a time, and three rounds (0.6 s) eight at a time: a
// connection that waits a second to be accepted breaks the bound.
TEST(Parallel, PagesAreWaitedForTogether) {
  const Outcome got = RunJob({"--rows", "32", "--delay-ms", "200"}, Job{8});
  EXPECT_EQ(got.run.exit_code, 0) << got.run.out;
  ExpectPagesOnce(got, 17, 8);
  EXPECT_EQ(got.most_others, 7);
  EXPECT_LT(got.elapsed, std::chrono::milliseconds(1200));
}

// A clean run keeps its connections, one per request in flight and the
// token's, even while the pages in flight wait on a slow one and the others
// have ended (the connection cache would otherwise close the idle ones).
class ParallelConnections : public testing::TestWithParam<int64_t> {};

TEST_P(ParallelConnections, AreKeptForTheWholeRun) {
  const int64_t n = GetParam();
  const Outcome got = RunJob({"--rows", "100", "--delay-ms", "10", "--delay-page", "5=300",
                              "--delay-page", "20=300", "--delay-page", "35=300"},
                             Job{n});
  EXPECT_EQ(got.run.exit_code, 0) << got.run.out << got.run.err;
  ExpectPagesOnce(got, 51, n);
  EXPECT_EQ(got.token_requests, 1u);
  EXPECT_LE(got.connections.size(), static_cast<size_t>(n + 1));
}

INSTANTIATE_TEST_SUITE_P(Parallel, ParallelConnections, testing::Values(1, 4, 8),
                         [](const testing::TestParamInfo<int64_t>& info) {
                           return "n" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace e2e

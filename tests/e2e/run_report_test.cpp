// The run's report (report_file) end to end: each way a run ends, in both
// forms, read back with real readers (Python's json, and the Prometheus
// client's parser of the exposition format) and checked against the run:
// the exit status and error line, the rows and pages, the requests the mock
// gateway logged, the checksum of the file written, the last success carried
// over; an unusable report path refused before any request; a report that
// cannot be written.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/gatesync_run.h"
#include "support/mock_gateway.h"
#include "support/python.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Reads the report with Python and prints "key=value" lines of one vocabulary
// for both forms, with the output's size and SHA-256 as Python computes them.
constexpr char kReadReport[] = R"(
import hashlib, json, os, sys
report, output = sys.argv[1], sys.argv[2]
out = {}
text = open(report, encoding="utf-8").read()
if report.endswith(".prom"):
    from prometheus_client.parser import text_string_to_metric_families
    for family in text_string_to_metric_families(text):
        assert family.type == "gauge", family.name
        assert family.documentation, family.name
        for sample in family.samples:
            assert sample.labels == {"output": output}, sample.labels
            out[sample.name] = repr(sample.value)
else:
    assert text.endswith("}\n") and text.count("\n") == 1
    doc = json.loads(text)
    names = ["version", "status", "exit_status", "error", "started_at", "finished_at",
             "seconds", "output_file", "format", "rows", "pages", "requests", "retries",
             "tokens", "bytes_received", "spilled_bytes", "output_bytes", "output_sha256",
             "last_success_at"]
    assert list(doc) == names, list(doc)
    for k, v in doc.items():
        out[k] = "null" if v is None else str(v)
path = os.path.join(os.path.dirname(report), output)
if os.path.exists(path):
    data = open(path, "rb").read()
    out["file_bytes"] = str(len(data))
    out["file_sha256"] = hashlib.sha256(data).hexdigest()
for k in sorted(out):
    print(k + "=" + out[k].replace("\n", "\\n"))
)";

using Report = std::map<std::string, std::string>;

Report ReadReport(const TempDir& dir, const std::string& report, const std::string& output) {
  int status = -1;
  const std::string text = RunSystemPython(kReadReport, {dir.Path(report), output}, &status);
  EXPECT_EQ(status, 0) << text;
  Report fields;
  for (size_t at = 0; at < text.size();) {
    const size_t eol = text.find('\n', at);
    const std::string line = text.substr(at, eol - at);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    at = eol == std::string::npos ? text.size() : eol + 1;
  }
  return fields;
}

std::string Config(const MockGateway& gateway, const std::string& output, const std::string& report,
                   const std::string& secret = "demo-secret", int retries = 0,
                   int page_size = 2) {
  return R"({"oauth2_config":{"client_id":"demo-id","client_secret":")" + secret +
         R"(","base_url":")" + gateway.base_url() +
         R"("},"api_config":{"api_path":"/api/x","page_size":)" +
         std::to_string(page_size) + R"(,"retries":)" + std::to_string(retries) + R"(},"output_file":")" + output + R"(","report_file":")" +
         report + "\"}";
}

// A previous report of either form whose last success was at this time.
constexpr char kPreviousSuccessJson[] = "2027-01-03T02:00:00.250Z";
constexpr char kPreviousSuccessSeconds[] = "1798941600.25";
std::string PreviousReport(bool metrics) {
  if (metrics) {
    return "# TYPE gatesync_last_success_timestamp_seconds gauge\n"
           "gatesync_last_success_timestamp_seconds{output=\"x\"} 1798941600.250\n";
  }
  return std::string(R"({"status":"ok","last_success_at":")") + kPreviousSuccessJson + "\"}\n";
}

enum class Signal { kNone, kDuringTheFetch, kDuringTheWrite };

// The table interrupted while it is written: pages of 10000 rows (the most a
// request asks for), the last empty. Big enough that the workbook takes a
// tenth of a second to write, so the signal lands in the write on a loaded
// machine too.
constexpr int kWritePageSize = 10000;
constexpr int64_t kWriteRows = 400000;
constexpr size_t kWritePages = kWriteRows / kWritePageSize + 1;

struct EndCase {
  const char* name;
  std::vector<std::string> mock_args;
  std::string output, report;
  std::string secret = "demo-secret";
  int retries = 0;
  int page_size = 2;
  Signal when = Signal::kNone;
  int signal = 0;
  rlim_t file_size_limit = RLIM_INFINITY;
  int exit_code = 0;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

bool IsMetrics(const std::string& name) { return name.ends_with(".prom"); }

// Waits until the second data page has been asked for, or until the last
// page has been served and the output's hidden file is there (the table is
// being written after the fetch); false when the run ended first.
bool WaitFor(Signal when, const TempDir& dir, const std::string& output,
             const MockGateway& gateway, const RunningGatesync& run) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && !run.Ended()) {
    if (when == Signal::kDuringTheFetch && gateway.DataRequests().size() >= 2) return true;
    if (when == Signal::kDuringTheWrite && gateway.DataRequests().size() >= kWritePages) {
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with(".gatesync-" + output)) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class RunReportEnds : public testing::TestWithParam<EndCase> {};

TEST_P(RunReportEnds, TheReportTellsTheRun) {
  const EndCase& c = GetParam();
  std::vector<std::string> args = c.mock_args;
  TempDir dir;
  if (std::find(args.begin(), args.end(), "--page-response") != args.end()) {
    dir.Write("error.http", "200\nContent-Type: application/json\n\n"
                            "{\"errCode\":7,\"errMsg\":\"bad \\\"gateway\\\" demo-secret \xff\"}");
    for (std::string& a : args) {
      if (a == "2=FILE") a = "2=" + dir.Path("error.http");
    }
  }
  MockGateway gateway(args);
  ASSERT_TRUE(gateway.ready());
  const bool metrics = IsMetrics(c.report);
  dir.Write(c.report, PreviousReport(metrics));
  dir.Write("config.json", Config(gateway, c.output, c.report, c.secret, c.retries, c.page_size));
  SpawnOptions options;
  options.cwd = dir.path();
  options.file_size_limit = c.file_size_limit;
  RunningGatesync run({"-config", "config.json"}, options);
  if (c.when != Signal::kNone) {
    ASSERT_TRUE(WaitFor(c.when, dir, c.output, gateway, run)) << "the run ended first";
    kill(run.pid(), c.signal);
  }
  const RunResult r = run.Wait();
  ASSERT_EQ(r.exit_code, c.exit_code) << r.out << r.err;

  Report report = ReadReport(dir, c.report, c.output);
  const bool ok = c.exit_code == 0;
  const std::vector<LoggedRequest> requests = gateway.Requests();
  const size_t data = gateway.DataRequests().size();
  const bool kept = ok;  // a failed or interrupted run keeps no file
  EXPECT_EQ(report.count("file_bytes"), kept ? 1u : 0u);
  if (metrics) {
    EXPECT_EQ(report["gatesync_last_run_success"], ok ? "1.0" : "0.0");
    EXPECT_EQ(report["gatesync_last_run_retries"], std::to_string(c.retries) + ".0");
    if (c.when != Signal::kDuringTheFetch) {
      EXPECT_EQ(report["gatesync_last_run_requests"], std::to_string(requests.size()) + ".0");
    }
    if (ok) {
      EXPECT_EQ(report["gatesync_last_run_pages"], std::to_string(data) + ".0");
      EXPECT_EQ(report["gatesync_last_run_output_bytes"], report["file_bytes"] + ".0");
      EXPECT_EQ(report["gatesync_last_success_timestamp_seconds"],
                report["gatesync_last_run_timestamp_seconds"]);
    } else {
      EXPECT_EQ(report.count("gatesync_last_run_output_bytes"), 0u);
      EXPECT_EQ(report["gatesync_last_success_timestamp_seconds"], kPreviousSuccessSeconds);
    }
    return;
  }
  EXPECT_EQ(report["version"], "1.0.0");
  EXPECT_EQ(report["exit_status"], std::to_string(c.exit_code));
  EXPECT_EQ(report["output_file"], c.output);
  EXPECT_EQ(report["format"], c.output.ends_with(".xlsx") ? "xlsx" : "csv");
  EXPECT_EQ(report["retries"], std::to_string(c.retries));
  if (c.when != Signal::kDuringTheFetch) {
    EXPECT_EQ(report["requests"], std::to_string(requests.size()));
  } else {  // the request in flight at the signal was sent: the mock may not have logged it yet
    EXPECT_GE(std::stoul(report["requests"]), requests.size());
    EXPECT_LE(std::stoul(report["requests"]), requests.size() + 1);
  }
  EXPECT_EQ(report["tokens"], c.secret == "demo-secret" ? "1" : "0");
  if (c.when == Signal::kDuringTheWrite) {
    // Every page was served; the empty last one may not have been read yet.
    const int64_t pages = std::stoll(report["pages"]);
    EXPECT_GE(pages, static_cast<int64_t>(kWritePages) - 1);
    EXPECT_LE(pages, static_cast<int64_t>(kWritePages));
    EXPECT_EQ(report["rows"], std::to_string(kWriteRows));
  }
  if (ok) {
    EXPECT_EQ(report["status"], "ok");
    EXPECT_EQ(report["error"], "null");
    const std::string rows = r.out.substr(r.out.find("同步 ") + 7);
    EXPECT_EQ(report["rows"] + " 条数据\n", rows);
    EXPECT_EQ(report["pages"], std::to_string(data));
    EXPECT_EQ(report["output_bytes"], report["file_bytes"]);
    EXPECT_EQ(report["output_sha256"], report["file_sha256"]);
    EXPECT_EQ(report["last_success_at"], report["finished_at"]);
  } else {
    EXPECT_EQ(report["status"], c.when == Signal::kNone ? "failed" : "interrupted");
    EXPECT_EQ(report["error"], c.when == Signal::kNone ? r.out.substr(0, r.out.size() - 1) : "null");
    EXPECT_EQ(report["error"].find("demo-secret"), std::string::npos) << report["error"];
    EXPECT_EQ(report["output_bytes"], "null");
    EXPECT_EQ(report["output_sha256"], "null");
    EXPECT_EQ(report["last_success_at"], kPreviousSuccessJson);
  }
}

const std::vector<std::string> kFive = {"--rows", "5"};

INSTANTIATE_TEST_SUITE_P(
    , RunReportEnds,
    testing::Values(
        EndCase{.name = "SuccessCsvJson", .mock_args = kFive, .output = "out.csv", .report = "r.json"},
        EndCase{.name = "SuccessXlsxJson", .mock_args = kFive, .output = "out.xlsx", .report = "r.json"},
        EndCase{.name = "SuccessXlsxMetrics", .mock_args = kFive, .output = "out.xlsx",
                .report = "r.prom"},
        EndCase{.name = "TokenRefused", .mock_args = kFive, .output = "out.csv", .report = "r.json",
                .secret = "wrong", .exit_code = 1},
        EndCase{.name = "GatewayError", .mock_args = {"--rows", "5", "--page-response", "2=FILE"},
                .output = "out.csv", .report = "r.json", .exit_code = 1},
        EndCase{.name = "GatewayErrorMetrics",
                .mock_args = {"--rows", "5", "--page-response", "2=FILE"}, .output = "out.csv",
                .report = "r.prom", .exit_code = 1},
        EndCase{.name = "PagingGuardStop", .mock_args = {"--rows", "5", "--ignore-page-num"},
                .output = "out.csv", .report = "r.json", .exit_code = 1},
        EndCase{.name = "OutputError", .mock_args = {"--rows", "2000"}, .output = "out.csv",
                .report = "r.json", .file_size_limit = 16 << 10, .exit_code = 1},
        EndCase{.name = "RetriesUsedUp", .mock_args = {"--rows", "5", "--fail-every", "1=503:0"},
                .output = "out.csv", .report = "r.json", .retries = 1, .exit_code = 1},
        EndCase{.name = "InterruptDuringTheFetch",
                .mock_args = {"--rows", "20", "--delay-ms", "300"}, .output = "out.csv",
                .report = "r.json", .when = Signal::kDuringTheFetch, .signal = SIGINT,
                .exit_code = 130},
        EndCase{.name = "InterruptDuringTheFetchMetrics",
                .mock_args = {"--rows", "20", "--delay-ms", "300"}, .output = "out.csv",
                .report = "r.prom", .when = Signal::kDuringTheFetch, .signal = SIGHUP,
                .exit_code = 129},
        EndCase{.name = "InterruptDuringTheWrite", .mock_args = {"--rows", std::to_string(kWriteRows)},
                .output = "out.xlsx", .report = "r.json", .page_size = kWritePageSize,
                .when = Signal::kDuringTheWrite,
                .signal = SIGTERM, .exit_code = 143},
        EndCase{.name = "InterruptDuringTheWriteMetrics", .mock_args = {"--rows", std::to_string(kWriteRows)},
                .output = "out.xlsx", .report = "r.prom", .page_size = kWritePageSize,
                .when = Signal::kDuringTheWrite,
                .signal = SIGTERM, .exit_code = 143}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// A success with no previous report, then failures: the last success is the
// success's, carried over by each failure in turn; a previous report that does
// not read as the form counts as none.
TEST(RunReport, TheLastSuccessIsCarriedOver) {
  MockGateway gateway(kFive);
  ASSERT_TRUE(gateway.ready());
  for (const std::string report : {"r.json", "r.prom"}) {
    SCOPED_TRACE(report);
    TempDir dir;
    const auto run = [&](const std::string& secret) {
      dir.Write("config.json", Config(gateway, "out.csv", report, secret));
      return RunGatesync({"-config", "config.json"}, dir.path()).exit_code;
    };
    const std::string last = IsMetrics(report) ? "gatesync_last_success_timestamp_seconds"
                                               : "last_success_at";
    dir.Write(report, "not a report\n");
    ASSERT_EQ(run("wrong"), 1);
    Report after = ReadReport(dir, report, "out.csv");
    EXPECT_EQ(IsMetrics(report) ? std::to_string(after.count(last)) : after[last],
              IsMetrics(report) ? "0" : "null");
    ASSERT_EQ(run("demo-secret"), 0);
    const std::string success = ReadReport(dir, report, "out.csv")[last];
    ASSERT_EQ(run("wrong"), 1);
    ASSERT_EQ(run("wrong"), 1);
    EXPECT_EQ(ReadReport(dir, report, "out.csv")[last], success);
  }
}

// An unusable report file is refused as an unusable output is, after it,
// before any request, and no report is written.
TEST(RunReport, AnUnusableReportFileIsRefusedBeforeAnyRequest) {
  const struct {
    const char* report;
    const char* out;
  } cases[] = {
      {"nodir/r.json", "open nodir/r.json: no such file or directory\n"},
      {"adir", "open adir: is a directory\n"},
      {"adir/", "open adir/: is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    MockGateway gateway(kFive);
    ASSERT_TRUE(gateway.ready());
    TempDir dir;
    fs::create_directory(dir.Path("adir"));
    dir.Write("config.json", Config(gateway, "out.csv", c.report));
    const RunResult r = RunGatesync({"-config", "config.json"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(gateway.Requests().size(), 0u);
    EXPECT_FALSE(dir.Exists("out.csv"));
    EXPECT_TRUE(fs::is_empty(dir.Path("adir")));
  }
  // The output's own fault comes first.
  MockGateway gateway(kFive);
  TempDir dir;
  dir.Write("config.json", Config(gateway, "nodir/out.csv", "nodir/r.json"));
  const RunResult r = RunGatesync({"-config", "config.json"}, dir.path());
  EXPECT_EQ(r.out, "open nodir/out.csv: no such file or directory\n");
}

// A report that cannot be written at the end (the file-size limit stands for
// a full disk): one line on standard error; a success becomes exit status 1,
// a failed job keeps its own status and line; the output stays as written.
TEST(RunReport, AReportThatCannotBeWrittenIsOneLine) {
  MockGateway gateway({"--rows", "1"});
  ASSERT_TRUE(gateway.ready());
  for (const std::string secret : {"demo-secret", "wrong"}) {
    SCOPED_TRACE(secret);
    TempDir dir;
    dir.Write("config.json", Config(gateway, "out.csv", "r.json", secret));
    SpawnOptions options;
    options.cwd = dir.path();
    options.file_size_limit = 200;  // the table fits, the report does not
    RunningGatesync run({"-config", "config.json"}, options);
    const RunResult r = run.Wait();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "gatesync: report_file: write r.json: file too large\n");
    EXPECT_FALSE(dir.Exists("r.json"));
    if (secret == "demo-secret") {
      EXPECT_EQ(r.out, "CSV：同步 1 条数据\n");
      EXPECT_TRUE(dir.Exists("out.csv"));
    } else {
      EXPECT_NE(r.out.find("invoke api get fail"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
}  // namespace e2e

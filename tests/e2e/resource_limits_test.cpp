// Gateways and inputs that would make a run endless or its memory unbounded:
// each run must stop with one clear line and exit status 1, leave an existing
// output file exactly as it was, and keep its own memory bounded. Gateways
// that never end the paging are stopped in-process
// (tests/unit/gateway_client_test.cpp).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/gatesync_run.h"
#include "support/mock_gateway.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

constexpr int kJobFailed = 1;
constexpr char kOldOutput[] = "id,name\n7,from an earlier run\n";

template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::string ConfigText(const MockGateway& gateway, int64_t pageSize, int64_t timeout) {
  return R"({"oauth2_config": {"client_id": "demo-id", "client_secret": "demo-secret",
             "base_url": ")" + gateway.base_url() + R"(", "timeout": )" + std::to_string(timeout) +
         R"(}, "api_config": {"api_path": "/api/x", "page_size": )" + std::to_string(pageSize) +
         R"(}, "output_file": "out.csv"})";
}

// Runs one job against `gateway`, with out.csv of an earlier run in place.
RunResult RunOverOldOutput(const MockGateway& gateway, const TempDir& dir, int64_t pageSize,
                           int64_t timeout = 0,
                           std::chrono::seconds limit = std::chrono::seconds(60)) {
  dir.Write("out.csv", kOldOutput);
  dir.Write("config.json", ConfigText(gateway, pageSize, timeout));
  return RunGatesync({"-config", "config.json"}, dir.path(), "gatesync", limit);
}

// ---- The configuration file ------------------------------------------------------

TEST(ConfigFileLimit, EndlessOrOversizedFilesStopAtOnce) {
  TempDir dir;
  const std::string big = dir.Write("big.json", "{}" + std::string(16 << 20, ' '));
  for (const std::string& path : {std::string("/dev/zero"), big}) {
    const RunResult run = RunGatesync({"-config", path});
    const std::string line = "read config file: " + path + " fail: read " + path +
                             ": the file is larger than the limit of 16777216 bytes\n";
    EXPECT_TRUE(run.err.size() > line.size() && run.err.ends_with(line) &&
                std::regex_match(run.err.substr(0, run.err.size() - line.size()),
                                 std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )")))
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_LT(run.peak_rss_kib, 256 * 1024) << path;
  }
}

// ---- A process limit ------------------------------------------------------------

// Where the system allows the run no second thread (RLIMIT_NPROC reached), the
// job still runs, on one thread, and writes the same table: the render
// helper, the deflate threads, the background sync and the write-ahead are
// each done without. Root passes the limit, so a root run drops to nobody.
TEST(ProcessLimitAtOrigin, NoSecondThreadStillWritesTheTable) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "LeakSanitizer needs a thread of its own at exit, which the limit refuses";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "LeakSanitizer needs a thread of its own at exit, which the limit refuses";
#endif
#endif
  const passwd* nobody = getpwnam("nobody");
  const bool root = geteuid() == 0;
  if (root && (nobody == nullptr || !CanBecome(nobody->pw_uid, nobody->pw_gid))) {
    GTEST_SKIP() << "needs the user nobody, able to run gatesync, to run under a limit";
  }
  // Large enough for several render chunks, deflate batches and syncs.
  MockGateway gateway({"--table", "bench", "--rows", "20000"}, GATESYNC_E2E_PORT);
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  for (const std::string format : {"csv", "xlsx"}) {
    SCOPED_TRACE(format);
    const std::string line = (format == "csv" ? "CSV" : "XLSX") + std::string("：同步 20000 条数据\n");
    const std::vector<std::string> args = {"-c", "demo-id", "-s", "demo-secret", "-a", "/api/x",
                                           "-o"};
    std::vector<std::string> limited = args;
    limited.push_back("limited." + format);
    std::vector<std::string> free = args;
    free.push_back("free." + format);

    SpawnOptions options;
    options.cwd = dir.path();
    options.process_limit = 1;
    options.drop_privileges = root;
    if (root) {
      options.uid = nobody->pw_uid;
      options.gid = nobody->pw_gid;
    }
    const RunResult run = RunningGatesync(limited, options).Wait();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, line);
    EXPECT_EQ(run.err, "");

    SpawnOptions unlimited;
    unlimited.cwd = dir.path();
    const RunResult reference = RunningGatesync(free, unlimited).Wait();
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    if (format == "csv") {
      EXPECT_EQ(ReadFile(dir.Path("limited.csv")), ReadFile(dir.Path("free.csv")));
    } else {
      EXPECT_GT(ReadFile(dir.Path("limited.xlsx")).size(), 100000u);
    }
  }
}

// ---- Responses of a gigabyte and more (label "heavy") ----------------------------

constexpr long kPageLimitPeakKib = 1258291;  // 1.2 GiB: one page held once, and a little
constexpr char kTooLarge[] = "page 1 is larger than the limit of 1073741824 bytes\n";

// Free memory as the kernel estimates it, in KiB (0 when unknown).
long AvailableKib() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long value;
  std::string unit;
  while (meminfo >> key >> value >> unit) {
    if (key == "MemAvailable:") return value;
  }
  return 0;
}

struct HugeCase {
  const char* name;
  std::vector<std::string> gateway;
  std::string out;  // the whole of standard output
  long peak_kib = kPageLimitPeakKib;
};

class HeavyResponses : public ::testing::TestWithParam<HugeCase> {};

TEST_P(HeavyResponses, HoldAtMostOnePageLimit) {
  const HugeCase& c = GetParam();
  if (AvailableKib() < 4L << 20) GTEST_SKIP() << "needs 4 GiB of free memory";
  MockGateway gateway(c.gateway);
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  const RunResult run =
      RunOverOldOutput(gateway, dir, 2000, 600, std::chrono::seconds(600));
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_LE(run.peak_rss_kib, c.peak_kib);
  RecordProperty("peak_rss_kib", std::to_string(run.peak_rss_kib));
  if (run.out == kTooLarge) {
    EXPECT_EQ(run.exit_code, kJobFailed);
    EXPECT_EQ(dir.Read("out.csv"), kOldOutput);
  } else {
    EXPECT_EQ(run.exit_code, 0);
    struct stat st;
    ASSERT_EQ(::stat((dir.path() + "/out.csv").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 1000000000);
  }
}

// The huge page holds rows of 1000 bytes: 1072669 of them in 1 GiB.
INSTANTIATE_TEST_SUITE_P(
    Gateways, HeavyResponses,
    ::testing::Values(
        HugeCase{"GzipBombOf3GiB", {"--gzip-bomb", "3221225472"}, kTooLarge},
        HugeCase{"ZstdBombOf3GiB", {"--zstd-bomb", "3221225472"}, kTooLarge},
        // Its Content-Length gives it away before a byte of it is read.
        HugeCase{"PageOneByteOverTheLimit", {"--huge-page", "1073741825"}, kTooLarge, 64 << 10},
        HugeCase{"PageAtTheLimit", {"--huge-page", "1073741824"}, "CSV：同步 1072669 条数据\n"},
        HugeCase{"PageAtTheLimitWithoutLength",
                 {"--huge-page-chunked", "1073741824"},
                 "CSV：同步 1072669 条数据\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e

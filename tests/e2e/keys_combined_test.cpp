// The opt-in keys together: every combination of the format, the cell values,
// pages in flight, the memory budget and a gateway that fails now and then
// must write the bytes of the clean, one-at-a-time run in memory, alone and
// with the later keys (columns, a run report, a compressed CSV) on top; and a
// spill file that cannot be written ends every run with the same one line,
// exit status 1 and the old output kept, whatever the number in flight.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/compressed_files.h"
#include "support/files.h"
#include "support/gatesync_run.h"
#include "support/mock_gateway.h"
#include "support/temp_dir.h"
#include "support/zip_package.h"

namespace e2e {
namespace {

// About 25 MiB of pages: beyond the smallest budget, 16 MiB.
constexpr int kRows = 80000;
constexpr char kOldOutput[] = "id,name\n7,from an earlier run\n";

// The benchmark table's keys, in the order of the default header.
constexpr char kBenchColumns[] =
    R"(["address", "amount", "city", "created_at", "customer", "discount", "id", "order_no",)"
    R"( "paid", "rate", "remark", "version"])";
constexpr char kReport[] = "run.json";

struct Keys {
  std::string format = "csv";  // csv or xlsx
  std::string cells = "text";  // text or json
  int parallel = 1;
  int memory_mb = 0;  // 0: the key left out
  int retries = 0;
  // The later keys: "columns" listing every key, "report_file", and for a
  // CSV "compression" with this form ("" leaves the three out).
  std::string later;
};

std::string ConfigText(const MockGateway& gateway, const std::string& output, const Keys& k) {
  std::string text = R"({"oauth2_config": {"client_id": "demo-id", "client_secret": "demo-secret",
             "base_url": ")" + gateway.base_url() + R"("}, "api_config": {"api_path": "/api/bench",
             "page_size": 2000, "parallel": )" + std::to_string(k.parallel) +
                     R"(, "retries": )" + std::to_string(k.retries) + R"(}, "output_file": ")" +
                     output + R"(", "cell_values": ")" + k.cells + "\"";
  if (k.memory_mb > 0) text += R"(, "memory_limit_mb": )" + std::to_string(k.memory_mb);
  if (!k.later.empty()) {
    text += std::string(R"(, "columns": )") + kBenchColumns + R"(, "report_file": ")" + kReport +
            "\"";
    if (k.format == "csv") text += R"(, "compression": ")" + k.later + "\"";
  }
  return text + "}";
}

RunResult RunJob(const MockGateway& gateway, const TempDir& dir, const std::string& output,
                 const Keys& k, const SpawnOptions* spawn = nullptr) {
  dir.Write("config.json", ConfigText(gateway, output, k));
  if (spawn == nullptr) return RunGatesync({"-config", dir.Path("config.json")}, dir.path());
  SpawnOptions options = *spawn;
  options.cwd = dir.path();
  RunningGatesync run({"-config", dir.Path("config.json")}, options);
  return run.Wait();
}

// What a run wrote: a CSV's bytes (decompressed when `form` names its
// compression), or a workbook's parts but the time it was written.
std::string Written(const TempDir& dir, const std::string& name, const std::string& form = "") {
  if (!name.ends_with(".xlsx")) {
    if (form.empty()) return dir.Read(name);
    int status = -1;
    std::string bytes = Decompressed(form, dir.Path(name), &status);
    return status == 0 ? bytes : "not " + form + ": " + bytes;
  }
  Package package = ReadPackage(dir.Path(name));
  package.parts.erase("docProps/core.xml");
  std::string all = package.error;
  for (const auto& [part, bytes] : package.parts) all += part + "\n" + bytes + "\n";
  return all;
}

// Every combination of the format, the cell values, pages in flight, the
// memory budget and a failing gateway, each run with the later keys or not
// (`later`): the clean one-at-a-time run's bytes every time.
void EveryCombinationWritesTheCleanSequentialRunsBytes(bool later) {
  MockGateway clean({"--table", "bench", "--rows", std::to_string(kRows)});
  // Every 5th data request fails with a 503 that asks to be retried at once.
  MockGateway failing(
      {"--table", "bench", "--rows", std::to_string(kRows), "--fail-every", "5=503:0"});
  ASSERT_TRUE(clean.ready() && failing.ready());
  for (const std::string format : {"csv", "xlsx"}) {
    for (const std::string cells : {"text", "json"}) {
      TempDir dir;
      const std::string out = "out." + format;
      Keys base;
      base.format = format;
      base.cells = cells;
      const RunResult reference = RunJob(clean, dir, out, base);
      ASSERT_EQ(reference.exit_code, 0) << reference.out << reference.err;
      const std::string expected = Written(dir, out);
      for (int parallel : {1, 4}) {
        for (int memory_mb : {0, 16}) {
          for (bool faults : {false, true}) {
            Keys k = base;
            k.parallel = parallel;
            k.memory_mb = memory_mb;
            k.retries = faults ? 3 : 0;
            // Both forms, each with and without the budget and the faults.
            if (later) k.later = parallel == 1 ? "zstd" : "gzip";
            const std::string form = format == "csv" ? k.later : "";
            SCOPED_TRACE(format + " " + cells + " parallel " + std::to_string(parallel) +
                         " memory " + std::to_string(memory_mb) + (faults ? " faults" : "") +
                         (later ? " later keys, " + (form.empty() ? "no compression" : form) : ""));
            std::filesystem::remove(dir.Path(out));
            const RunResult r = RunJob(faults ? failing : clean, dir, out, k);
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_EQ(r.out, reference.out);
            EXPECT_EQ(r.err.empty(), !faults) << r.err;
            EXPECT_TRUE(Written(dir, out, form) == expected);  // MBs: not printed
            if (!later) {
              EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"config.json", out}));
              continue;
            }
            EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"config.json", out, kReport}));
            const std::string report = dir.Read(kReport);
            EXPECT_NE(report.find(R"("status":"ok")"), std::string::npos) << report;
            EXPECT_NE(report.find(R"("rows":)" + std::to_string(kRows) + ","), std::string::npos)
                << report;
            EXPECT_EQ(report.find(R"("retries":0,)") != std::string::npos, !faults) << report;
          }
        }
      }
    }
  }
}

TEST(KeysCombined, EveryCombinationWritesTheCleanSequentialRunsBytes) {
  EveryCombinationWritesTheCleanSequentialRunsBytes(false);
}

TEST(KeysCombined, TheLaterKeysKeepTheCleanSequentialRunsBytes) {
  EveryCombinationWritesTheCleanSequentialRunsBytes(true);
}

// A spill file that cannot be written, at each number in flight: the run ends
// with exit 1 and the one line, never with a short table.
struct SpillFailure {
  const char* name;
  bool tmpdir_missing;  // the output is standard output, so the pages go to $TMPDIR
  bool file_size_limit;  // RLIMIT_FSIZE below the pages beyond the budget
};

class SpillFailureTest : public testing::TestWithParam<std::tuple<SpillFailure, int>> {};

TEST_P(SpillFailureTest, EndsTheRunWithTheSpillLine) {
  const auto& [c, parallel] = GetParam();
  MockGateway gateway({"--table", "bench", "--rows", std::to_string(kRows)});
  ASSERT_TRUE(gateway.ready());
  for (const std::string format : {"csv", "xlsx"}) {
    SCOPED_TRACE(format);
    TempDir dir, temp;
    Keys k;
    k.parallel = parallel;
    k.memory_mb = 16;
    if (c.tmpdir_missing) {
      if (format == "xlsx") continue;  // standard output is a CSV
      const char* saved = std::getenv("TMPDIR");
      const std::string saved_value = saved != nullptr ? saved : "";
      setenv("TMPDIR", temp.Path("gone").c_str(), 1);
      const RunResult r = RunJob(gateway, dir, "/dev/stdout", k);
      saved != nullptr ? setenv("TMPDIR", saved_value.c_str(), 1) : unsetenv("TMPDIR");
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "spill pages to " + temp.path() + "/gone: no such file or directory\n");
      continue;
    }
    const std::string out = "out." + format;
    dir.Write(out, kOldOutput);
    SpawnOptions spawn;
    spawn.file_size_limit = 8 << 20;
    const RunResult r = RunJob(gateway, dir, out, k, &spawn);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.out, "spill pages to " + std::filesystem::canonical(dir.path()).string() +
                         ": file too large\n");
    EXPECT_TRUE(dir.Read(out) == kOldOutput);  // a short table would be MBs: not printed
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"config.json", out}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SpillFailureTest,
    testing::Combine(testing::Values(SpillFailure{"TmpdirMissing", true, false},
                                     SpillFailure{"FileSizeLimit", false, true}),
                     testing::Values(1, 4)),
    [](const testing::TestParamInfo<std::tuple<SpillFailure, int>>& info) {
      return std::string(std::get<0>(info.param).name) + "Parallel" +
             std::to_string(std::get<1>(info.param));
    });

}  // namespace
}  // namespace e2e

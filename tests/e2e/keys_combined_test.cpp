// The opt-in keys together: every combination of the format, the cell values,
// pages in flight, the memory budget and a gateway that fails now and then
// must write the bytes of the clean, one-at-a-time run in memory; and a spill
// file that cannot be written ends every run with the same one line, exit
// status 1 and the old output kept, whatever the number in flight.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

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

struct Keys {
  std::string format = "csv";  // csv or xlsx
  std::string cells = "text";  // text or json
  int parallel = 1;
  int memory_mb = 0;  // 0: the key left out
  int retries = 0;
};

std::string ConfigText(const MockGateway& gateway, const std::string& output, const Keys& k) {
  std::string text = R"({"oauth2_config": {"client_id": "demo-id", "client_secret": "demo-secret",
             "base_url": ")" + gateway.base_url() + R"("}, "api_config": {"api_path": "/api/bench",
             "page_size": 2000, "parallel": )" + std::to_string(k.parallel) +
                     R"(, "retries": )" + std::to_string(k.retries) + R"(}, "output_file": ")" +
                     output + R"(", "cell_values": ")" + k.cells + "\"";
  if (k.memory_mb > 0) text += R"(, "memory_limit_mb": )" + std::to_string(k.memory_mb);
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

// What a run wrote: a CSV's bytes, or a workbook's parts but the time it was written.
std::string Written(const TempDir& dir, const std::string& name) {
  if (!name.ends_with(".xlsx")) return dir.Read(name);
  Package package = ReadPackage(dir.Path(name));
  package.parts.erase("docProps/core.xml");
  std::string all = package.error;
  for (const auto& [part, bytes] : package.parts) all += part + "\n" + bytes + "\n";
  return all;
}

TEST(KeysCombined, EveryCombinationWritesTheCleanSequentialRunsBytes) {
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
            SCOPED_TRACE(format + " " + cells + " parallel " + std::to_string(parallel) +
                         " memory " + std::to_string(memory_mb) + (faults ? " faults" : ""));
            std::filesystem::remove(dir.Path(out));
            const RunResult r = RunJob(faults ? failing : clean, dir, out, k);
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_EQ(r.out, reference.out);
            EXPECT_EQ(r.err.empty(), !faults) << r.err;
            EXPECT_TRUE(Written(dir, out) == expected);  // MBs: not printed
            EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"config.json", out}));
          }
        }
      }
    }
  }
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

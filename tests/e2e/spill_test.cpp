// Tables larger than the memory budget: the pages beyond it go to a
// temporary file without a name and the output is the one the whole table in
// memory gives; a full disk under that file ends the run with one line naming
// its directory and leaves the previous output as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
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

std::string ConfigText(const MockGateway& gateway, const std::string& output, int64_t limitMB) {
  return R"({"oauth2_config": {"client_id": "demo-id", "client_secret": "demo-secret",
             "base_url": ")" + gateway.base_url() + R"("}, "api_config": {"api_path": "/api/bench",
             "page_size": 2000}, "output_file": ")" + output + R"(", "memory_limit_mb": )" +
         std::to_string(limitMB) + "}";
}

RunResult RunJob(const MockGateway& gateway, const TempDir& dir, const std::string& output,
                 int64_t limitMB) {
  dir.Write("config.json", ConfigText(gateway, output, limitMB));
  return RunGatesync({"-config", dir.Path("config.json")}, dir.path());
}

TEST(Spill, TablesBeyondTheBudgetAreWrittenAsInMemory) {
  MockGateway gateway({"--table", "bench", "--rows", std::to_string(kRows)});
  ASSERT_TRUE(gateway.ready());
  for (const std::string format : {"csv", "xlsx"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    const std::string out = "out." + format;
    RunResult whole = RunJob(gateway, dir, out, 1024);
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    const std::string expected = format == "csv" ? dir.Read(out) : PartsButTime(dir.Path(out));
    std::filesystem::remove(dir.Path(out));

    RunResult spilled = RunJob(gateway, dir, out, 16);
    EXPECT_EQ(spilled.exit_code, 0) << spilled.err;
    EXPECT_EQ(spilled.out, whole.out);
    EXPECT_EQ(spilled.err, "");
    EXPECT_EQ(format == "csv" ? dir.Read(out) : PartsButTime(dir.Path(out)), expected);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"config.json", out}));
  }
}

// Written in place (standard output here), the pages go to $TMPDIR: one that
// is not there is the error, and names it.
TEST(Spill, AnOutputWrittenInPlaceSpillsIntoTmpdir) {
  MockGateway gateway({"--table", "bench", "--rows", std::to_string(kRows)});
  ASSERT_TRUE(gateway.ready());
  TempDir dir, temp;
  const char* saved = std::getenv("TMPDIR");
  const std::string saved_value = saved != nullptr ? saved : "";
  setenv("TMPDIR", temp.path().c_str(), 1);
  const RunResult whole = RunJob(gateway, dir, "/dev/stdout", 1024);
  const RunResult spilled = RunJob(gateway, dir, "/dev/stdout", 16);
  setenv("TMPDIR", temp.Path("gone").c_str(), 1);
  const RunResult failed = RunJob(gateway, dir, "/dev/stdout", 16);
  saved != nullptr ? setenv("TMPDIR", saved_value.c_str(), 1) : unsetenv("TMPDIR");

  EXPECT_EQ(spilled.exit_code, 0) << spilled.err;
  EXPECT_TRUE(spilled.out.ends_with("CSV：同步 80000 条数据\n")) << spilled.out.substr(0, 200);
  EXPECT_TRUE(spilled.out == whole.out);  // 25 MB: not printed
  EXPECT_TRUE(Listing(temp.path()).empty());
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "spill pages to " + temp.path() + "/gone: no such file or directory\n");
}

// A tmpfs smaller than the pages beyond the budget: the run ends with the
// disk-full line, nothing of the spill file or the hidden output stays, and
// the earlier output keeps its bytes.
TEST(Spill, AFullDiskEndsTheRunAndKeepsTheOldOutput) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs takes root";
  TempDir dir, mounted;
  if (mount("tmpfs", mounted.path().c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "a tmpfs could not be mounted here (no CAP_SYS_ADMIN in this container?)";
  }
  MockGateway gateway({"--table", "bench", "--rows", std::to_string(kRows)});
  ASSERT_TRUE(gateway.ready());
  mounted.Write("out.csv", kOldOutput);
  const RunResult run = RunJob(gateway, dir, mounted.Path("out.csv"), 16);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "spill pages to " + mounted.path() + ": no space left on device\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(mounted.Read("out.csv"), kOldOutput);
  EXPECT_EQ(Listing(mounted.path()), std::vector<std::string>{"out.csv"});
  umount2(mounted.path().c_str(), MNT_DETACH);
}

// Whether process `pid` holds a file in `dir` that has no name (an open
// O_TMPFILE reads "DIR/#INODE (deleted)").
bool HoldsUnnamedFileIn(pid_t pid, const std::string& dir) {
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.starts_with(dir + "/") && target.ends_with(" (deleted)")) return true;
  }
  return false;
}

// Killed with SIGKILL while its pages go to the file, the run leaves nothing
// of it: the file never had a name.
TEST(Spill, NothingOfTheFileOutlivesKill9) {
  // 20 ms a page: the run spills after about half a second and lasts about one.
  MockGateway gateway({"--table", "bench", "--rows", std::to_string(kRows), "--delay-ms", "20"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  dir.Write("config.json", ConfigText(gateway, "out.csv", 16));
  dir.Write("out.csv", kOldOutput);
  SpawnOptions options;
  options.cwd = dir.path();
  RunningGatesync run({"-config", "config.json"}, options);
  const std::string real = std::filesystem::canonical(dir.path());
  bool spilling = false;
  for (int i = 0; i < 3000 && !spilling && !run.Ended(); ++i) {
    spilling = HoldsUnnamedFileIn(run.pid(), real);
    if (!spilling) usleep(2000);
  }
  ASSERT_TRUE(spilling) << "the run ended before its pages went to the file";
  kill(run.pid(), SIGKILL);
  EXPECT_EQ(run.Wait().exit_code, 128 + SIGKILL);
  EXPECT_EQ(dir.Read("out.csv"), kOldOutput);
  // Only the write-ahead's hidden output may stay after kill -9.
  for (const std::string& name : Listing(dir.path())) {
    EXPECT_TRUE(name == "config.json" || name == "out.csv" || name.starts_with(".gatesync-out.csv."))
        << name;
  }
}

}  // namespace
}  // namespace e2e

// "compression": a CSV written as one zstd stream or as gzip members
// decompresses to exactly the bytes of the same run without the key, is
// replaced whole or not at all, and goes into a pipe alone.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/compressed_files.h"
#include "support/files.h"
#include "support/gatesync_run.h"
#include "support/mock_gateway.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

constexpr const char* kForms[] = {"zstd", "gzip"};

std::string Config(const MockGateway& gateway, const std::string& output, const std::string& form,
                   const std::string& members = "", int parallel = 1) {
  std::string text = R"({"oauth2_config": {"client_id": "demo-id", "client_secret": "demo-secret",
      "base_url": ")" + gateway.base_url() + R"("}, "api_config": {"api_path": "/api/bench",
      "page_size": 2000, "retries": 3, "parallel": )" + std::to_string(parallel) +
                     R"(}, "output_file": ")" + output + "\"" + members;
  if (!form.empty()) text += R"(, "compression": ")" + form + "\"";
  return text + "}";
}

struct Case {
  const char* name;
  std::vector<std::string> gateway;  // the mock's arguments
  std::string members;               // more top-level keys
  int parallel;                      // page requests in flight
  int64_t rows;
  bool to_pipe;  // output_file "/dev/stdout", read through a pipe
};

class CompressionTable : public testing::TestWithParam<Case> {};

TEST_P(CompressionTable, DecompressesToThePlainRunsBytes) {
  const Case& c = GetParam();
  TempDir dir;
  std::vector<std::string> args = c.gateway;
  if (args.empty() || args[0] != "--fixture") {
    args.insert(args.begin(), {"--table", "bench"});
  } else {
    args[1] = dir.Write("rows.json", args[1]);
  }
  MockGateway gateway(args);
  ASSERT_TRUE(gateway.ready());
  const std::string summary = "CSV：同步 " + std::to_string(c.rows) + " 条数据\n";

  dir.Write("plain.json", Config(gateway, dir.Path("plain.csv"), "", c.members, c.parallel));
  const RunResult plain = RunGatesync({"-config", dir.Path("plain.json")});
  ASSERT_EQ(plain.exit_code, 0) << plain.out << plain.err;
  const std::string expected = dir.Read("plain.csv");

  for (const std::string form : kForms) {
    SCOPED_TRACE(form);
    const std::string file = dir.Path("out." + form);
    if (c.to_pipe) {
      dir.Write("cfg.json", Config(gateway, "/dev/stdout", form, c.members, c.parallel));
      int status = -1;
      Shell(std::string("'") + GATESYNC_BIN + "' -config '" + dir.Path("cfg.json") + "' 2>'" +
                dir.Path("err") + "' | cat >'" + file + "'",
            &status);
      EXPECT_EQ(status, 0);
      // The summary goes to standard error: the stream holds the file alone.
      EXPECT_EQ(dir.Read("err"), summary);
    } else {
      dir.Write("cfg.json", Config(gateway, file, form, c.members, c.parallel));
      const RunResult r = RunGatesync({"-config", dir.Path("cfg.json")});
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(r.out, summary);
      EXPECT_EQ(r.err, "");
    }
    int status = -1;
    const std::string got = Decompressed(form, file, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(Tested(form, file), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Compression, CompressionTable,
    testing::Values(
        Case{"EmptyTableWritten", {"--fixture", "[]"}, R"(, "empty_table": "write")", 1, 0, false},
        Case{"OneRow", {"--fixture", R"([{"id": 1, "name": "a,\"b\""}])"}, "", 1, 1, false},
        // About 25 MiB of pages beyond a budget of 16 MiB; many gzip members.
        Case{"SpilledToDisk", {"--rows", "80000"}, R"(, "memory_limit_mb": 16)", 1, 80000, false},
        Case{"PagesInFlight", {"--rows", "20000"}, "", 4, 20000, false},
        Case{"Retries", {"--rows", "10000", "--fail", "2=drop", "--fail", "4=503:0"}, "", 1, 10000,
             false},
        Case{"StandardOutputIntoAPipe", {"--rows", "10000"}, "", 1, 10000, true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

constexpr char kPrevious[] = "id,name\n7,from an earlier run\n";

// A full disk and an interrupt while the compressed file is written: the
// previous file keeps its bytes and nothing else stays beside it.
TEST(Compression, FullDiskAndInterruptKeepThePreviousFile) {
  MockGateway gateway({"--table", "bench", "--rows", "200000", "--delay-ms", "5"});
  ASSERT_TRUE(gateway.ready());
  for (const std::string form : kForms) {
    SCOPED_TRACE(form);
    {
      TempDir dir;
      const std::string output = dir.Write("out.csv", kPrevious);
      dir.Write("cfg.json", Config(gateway, output, form));
      RunningGatesync run({"-config", dir.Path("cfg.json")}, SpawnOptions{});
      bool writing = false;
      for (int i = 0; i < 2000 && !writing && !run.Ended(); ++i) {
        for (const std::string& name : Listing(dir.path())) writing |= name.starts_with(".gatesync-");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(writing) << "the run ended before it was interrupted";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(run.pid(), SIGINT);
      const RunResult r = run.Wait();
      EXPECT_EQ(r.exit_code, 130);
      EXPECT_EQ(dir.Read("out.csv"), kPrevious);
      std::vector<std::string> left = Listing(dir.path());
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left, (std::vector<std::string>{"cfg.json", "out.csv"}));
    }
    if (geteuid() != 0) {
      std::printf("full disk skipped: mounting a small tmpfs takes root\n");
      continue;
    }
    TempDir dir, mounted;
    if (mount("tmpfs", mounted.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
      std::printf("full disk skipped: a tmpfs could not be mounted here\n");
      continue;
    }
    const std::string output = mounted.Write("out.csv", kPrevious);
    dir.Write("cfg.json", Config(gateway, output, form));
    const RunResult r = RunGatesync({"-config", dir.Path("cfg.json")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "write " + output + ": no space left on device\n");
    EXPECT_EQ(mounted.Read("out.csv"), kPrevious);
    EXPECT_EQ(Listing(mounted.path()), std::vector<std::string>{"out.csv"});
    umount(mounted.path().c_str());
  }
}

TEST(Compression, WorkbookWithTheKeyIsRefusedBeforeAnyRequest) {
  MockGateway gateway({"--rows", "5"});
  ASSERT_TRUE(gateway.ready());
  for (const std::string form : kForms) {
    TempDir dir;
    const std::string output = dir.Write("out.xlsx", kPrevious);
    dir.Write("cfg.json", Config(gateway, output, form));
    const RunResult r = RunGatesync({"-config", dir.Path("cfg.json")});
    EXPECT_EQ(r.exit_code, 1) << form;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with(" fail: compression applies to CSV output; a workbook is "
                                "compressed already\n"))
        << r.err;
    EXPECT_EQ(dir.Read("out.xlsx"), kPrevious);
  }
  EXPECT_TRUE(gateway.Requests().empty());
}

}  // namespace
}  // namespace e2e

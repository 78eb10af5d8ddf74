// The output file under faults: interrupted and killed writers, a file-size
// limit, two runs on one name, a lost summary line, and the permissions, links
// and special files a replacement must respect.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/gatesync_run.h"
#include "support/mock_gateway.h"
#include "support/python.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kLogin = {"-c", "demo-id", "-s", "demo-secret", "-a", "/api/x"};

std::vector<std::string> WriteTo(const std::string& output) {
  std::vector<std::string> args = kLogin;
  args.insert(args.end(), {"-o", output});
  return args;
}

// The names in `dir`, sorted.
bool IsHiddenFileOf(const std::string& name, const std::string& output) {
  const std::regex ours("\\.gatesync-" + std::regex_replace(output, std::regex("\\."), "\\.") +
                        "\\.[A-Za-z0-9]{6}\\.tmp");
  return std::regex_match(name, ours);
}

// Waits until the run has begun writing `output` (its hidden file is there);
// false when the run ended first.
bool WaitForTheWrite(const TempDir& dir, const std::string& output, const RunningGatesync& run) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && !run.Ended()) {
    for (const std::string& name : Listing(dir.path())) {
      if (IsHiddenFileOf(name, output)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

std::string ZipCheck(const std::string& path) {
  return RunSystemPython("import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).testzip())",
                         {path});
}

constexpr int64_t kBigTable = 200000;  // a workbook of it takes about a second to write
const std::string kPrevious = "previous,bytes\n";

// Each fault strikes while the file is being written; the previous file must
// come through with its bytes and mode, and nothing of ours may stay beside it
// (a killed writer cannot clean up: its hidden file may stay, named as ours).
TEST(OutputSafetyAtOrigin, FaultsDuringTheWriteKeepThePreviousFile) {
  MockGateway gateway({"--rows", std::to_string(kBigTable)}, GATESYNC_E2E_PORT);
  ASSERT_TRUE(gateway.ready());
  const struct {
    const char* name;
    const char* output;
    int signal;        // sent once the write has begun; 0: none
    rlim_t max_bytes;  // the child's file-size limit
    int exit_code;
    const char* out;
  } cases[] = {
      {"SIGINT", "out.xlsx", SIGINT, RLIM_INFINITY, 130, ""},
      {"SIGTERM", "out.xlsx", SIGTERM, RLIM_INFINITY, 143, ""},
      {"SIGHUP", "out.xlsx", SIGHUP, RLIM_INFINITY, 129, ""},
      {"kill -9", "out.xlsx", SIGKILL, RLIM_INFINITY, 137, ""},
      {"full disk, CSV", "out.csv", 0, 1 << 20, 1, "write out.csv: file too large\n"},
      {"full disk, workbook", "out.xlsx", 0, 1 << 20, 1,
       "File.Save(out.xlsx): File.Write: write out.xlsx: file too large\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string output = dir.Write(c.output, kPrevious);
    ASSERT_EQ(chmod(output.c_str(), 0640), 0);

    SpawnOptions options;
    options.cwd = dir.path();
    options.file_size_limit = c.max_bytes;
    RunningGatesync run(WriteTo(c.output), options);
    if (c.signal != 0) {
      ASSERT_TRUE(WaitForTheWrite(dir, c.output, run)) << "the run ended before it was signalled";
      kill(run.pid(), c.signal);
    }
    const RunResult r = run.Wait();

    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.Read(c.output), kPrevious);
    EXPECT_EQ(ModeOf(output), 0640u);
    std::vector<std::string> left = Listing(dir.path());
    std::erase(left, c.output);
    if (c.signal == SIGKILL && !left.empty()) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(IsHiddenFileOf(left[0], c.output)) << left[0];
    } else {
      EXPECT_EQ(left, std::vector<std::string>{});
    }
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GATESYNC_TEST_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define GATESYNC_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define GATESYNC_TEST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define GATESYNC_TEST_TSAN 1
#endif

// Memory that runs out while the pages arrive (when the rows are already
// being written into the hidden file) ends the run with one line; the
// previous file stays and the hidden file goes.
TEST(OutputSafetyAtOrigin, RunningOutOfMemoryKeepsThePreviousFile) {
#ifdef GATESYNC_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer maps more address space than the limit allows";
#endif
#ifdef GATESYNC_TEST_TSAN
  GTEST_SKIP() << "ThreadSanitizer maps more address space than the limit allows";
#endif
  // The table's pages take 66 MiB.
  MockGateway gateway({"--table", "bench", "--rows", std::to_string(kBigTable)},
                      GATESYNC_E2E_PORT);
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  const std::string output = dir.Write("out.csv", kPrevious);
  SpawnOptions options;
  options.cwd = dir.path();
  options.address_space_limit = rlim_t{100} << 20;
  RunningGatesync run(WriteTo("out.csv"), options);
  const RunResult r = run.Wait();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.out), 1u) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.Read("out.csv") == kPrevious);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.csv"});
}

// Two runs writing one name at once: one whole file wins. The two gateways
// serve tables of different lengths, so a mix of the two would show.
TEST(OutputSafetyAtOrigin, OverlappingRunsLeaveOneWholeFile) {
  MockGateway first({"--rows", std::to_string(kBigTable)}, GATESYNC_E2E_PORT);
  MockGateway second({"--rows", std::to_string(kBigTable * 3 / 4)});
  ASSERT_TRUE(first.ready() && second.ready());
  TempDir dir;
  const auto config = [&](const std::string& output) {
    return dir.Write("second.json", R"({"oauth2_config": {"client_id": "demo-id",
        "client_secret": "demo-secret", "base_url": ")" + second.base_url() + R"("},
        "api_config": {"api_path": "/api/x"}, "output_file": ")" + output + "\"}");
  };
  ASSERT_EQ(RunGatesync(WriteTo("first.csv"), dir.path()).exit_code, 0);
  ASSERT_EQ(RunGatesync({"-config", config("second.csv")}, dir.path()).exit_code, 0);
  const std::string first_csv = dir.Read("first.csv"), second_csv = dir.Read("second.csv");
  ASSERT_EQ(Lines(first_csv), kBigTable + 1);
  ASSERT_NE(first_csv.size(), second_csv.size());

  dir.Write("same.csv", kPrevious);
  SpawnOptions options;
  options.cwd = dir.path();
  config("same.csv");
  RunningGatesync a(WriteTo("same.csv"), options);
  RunningGatesync b({"-config", "second.json"}, options);
  const RunResult ra = a.Wait(), rb = b.Wait();
  EXPECT_EQ(ra.exit_code, 0) << ra.out;
  EXPECT_EQ(rb.exit_code, 0) << rb.out;
  const std::string same = dir.Read("same.csv");
  EXPECT_TRUE(same == first_csv || same == second_csv)
      << "a file of " << same.size() << " bytes, " << Lines(same) << " lines";
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"first.csv", "same.csv",
                                                           "second.csv", "second.json"}));
}

// A summary line that cannot be written fails the run; the file is written.
TEST(OutputSafetyAtOrigin, LostSummaryLineFailsTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  MockGateway gateway({"--rows", "3"}, GATESYNC_E2E_PORT);
  ASSERT_TRUE(gateway.ready());
  const struct {
    std::vector<std::string> args;
    const char* written;  // the file the run writes, or ""
  } cases[] = {
      {WriteTo("out.csv"), "out.csv"},
      {WriteTo("out.xlsx"), "out.xlsx"},
      {{"-v"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    SpawnOptions options;
    options.cwd = dir.path();
    options.stdout_path = "/dev/full";
    RunningGatesync run(c.args, options);
    const RunResult r = run.Wait();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "gatesync: write error: No space left on device\n");
    if (std::string(c.written) == "out.csv") {
      EXPECT_EQ(dir.Read("out.csv"), "id,name,score\n1,name-1,0.5\n2,name-2,1\n3,name-3,1.5\n");
    } else if (*c.written) {
      EXPECT_EQ(ZipCheck(dir.path() + "/" + c.written), "None\n");
    }
  }
}

const std::string kSmallCsv = "id,name,score\n1,name-1,0.5\n2,name-2,1\n3,name-3,1.5\n";

// Sets up the working directory `work` (owned by the run's user) before a run.
using Prepare = std::function<void(const std::string& work)>;
// Checks the working directory after it.
using Check = std::function<void(const std::string& work)>;

// Whom the files a setup writes belong to: the user the run is made as.
uid_t file_owner = 0;
gid_t file_group = 0;

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(chown(path.c_str(), file_owner, file_group), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An output that cannot be written is refused before the token request, with
// the text the writer gives, and the check leaves nothing behind.
TEST(OutputSafetyAtOrigin, UnusableOutputIsRefusedBeforeAnyRequest) {
  MockGateway gateway({"--rows", "3"}, GATESYNC_E2E_PORT);
  ASSERT_TRUE(gateway.ready());
  const struct {
    const char* name;
    std::string output;
    std::string out;
  } cases[] = {
      {"missing directory", "missing/out.csv", "open missing/out.csv: no such file or directory\n"},
      {"a directory", "sub", "open sub: is a directory\n"},
      {"a directory with a slash", "sub/", "open sub/: is a directory\n"},
      {"a new name ending in a slash", "out.xlsx/", "open out.xlsx/: is a directory\n"},
      // As open(2) has it: a name ending in "/" cannot be created as a file.
      {"a file's name with a slash", "file.csv/", "open file.csv/: is a directory\n"},
      // A workbook's check words it as the workbook writer does.
      {"missing directory, workbook", "missing/out.xlsx",
       "File.Save(missing/out.xlsx): open missing/out.xlsx: no such file or directory\n"},
      {"a directory, workbook", "d.xlsx", "File.Save(d.xlsx): open d.xlsx: is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir.path() + "/sub");
    fs::create_directory(dir.path() + "/d.xlsx");
    dir.Write("file.csv", kPrevious);
    const std::vector<std::string> before = Listing(dir.path());
    const RunResult r = RunGatesync(WriteTo(c.output), dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Listing(dir.path()), before);
    EXPECT_EQ(Listing(dir.path() + "/sub"), std::vector<std::string>{});
    EXPECT_EQ(dir.Read("file.csv"), kPrevious);
  }
  EXPECT_EQ(gateway.Requests().size(), 0u);
}

// What a replacement keeps of the file it replaces, and where the file is
// written in place instead. Runs marked `nobody` drop root's privileges, which
// would pass every permission check.
TEST(OutputSafetyAtOrigin, ReplacementRespectsTheFileItReplaces) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr || !CanBecome(nobody->pw_uid, nobody->pw_gid)) {
    GTEST_SKIP() << "needs root, able to run gatesync as the user nobody, to test permissions "
                    "and ownership (root passes every permission check itself)";
  }
  MockGateway gateway({"--rows", "3"}, GATESYNC_E2E_PORT);
  ASSERT_TRUE(gateway.ready());
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const mode_t mask = umask(022);
  umask(mask);
  static ino_t inode_before = 0;

  const struct {
    const char* name;
    bool nobody;
    Prepare setup;
    int exit_code;
    std::string out;
    Check check;
    const char* output = "out.csv";
  } cases[] = {
      {"a new file gets 0666 less the umask", false, [](const std::string&) {}, 0,
       "CSV：同步 3 条数据\n",
       [&](const std::string& w) {
         EXPECT_EQ(ReadFile(w + "/out.csv"), kSmallCsv);
         EXPECT_EQ(ModeOf(w + "/out.csv"), 0666u & ~mask);
       }},
      {"an existing file's mode is kept", true,
       [](const std::string& w) { WriteFile(w + "/out.csv", kPrevious, 0604); }, 0,
       "CSV：同步 3 条数据\n",
       [](const std::string& w) {
         EXPECT_EQ(ReadFile(w + "/out.csv"), kSmallCsv);
         EXPECT_EQ(ModeOf(w + "/out.csv"), 0604u);
       }},
      {"owner and group are kept where the process may set them", false,
       [&](const std::string& w) {
         WriteFile(w + "/out.csv", kPrevious, 0640);
         ASSERT_EQ(chown((w + "/out.csv").c_str(), uid, gid), 0);
       },
       0, "CSV：同步 3 条数据\n",
       [&](const std::string& w) {
         struct stat st {};
         ASSERT_EQ(stat((w + "/out.csv").c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, uid);
         EXPECT_EQ(st.st_gid, gid);
         EXPECT_EQ(st.st_mode & 07777, 0640u);
         EXPECT_EQ(ReadFile(w + "/out.csv"), kSmallCsv);
       }},
      {"a file that may not be written is refused", true,
       [](const std::string& w) { WriteFile(w + "/out.csv", kPrevious, 0444); }, 1,
       "open out.csv: permission denied\n",
       [](const std::string& w) {
         EXPECT_EQ(ReadFile(w + "/out.csv"), kPrevious);
         EXPECT_EQ(ModeOf(w + "/out.csv"), 0444u);
       }},
      {"a link stays and its target is replaced", false,
       [](const std::string& w) {
         fs::create_directory(w + "/data");
         WriteFile(w + "/data/target.csv", kPrevious, 0600);
         fs::create_symlink("data/target.csv", w + "/out.csv");
       },
       0, "CSV：同步 3 条数据\n",
       [](const std::string& w) {
         ASSERT_TRUE(fs::is_symlink(w + "/out.csv"));
         EXPECT_EQ(fs::read_symlink(w + "/out.csv"), "data/target.csv");
         EXPECT_EQ(ReadFile(w + "/data/target.csv"), kSmallCsv);
         EXPECT_EQ(ModeOf(w + "/data/target.csv"), 0600u);
         EXPECT_EQ(Listing(w + "/data"), std::vector<std::string>{"target.csv"});
       }},
      {"a dangling link gets its target created", false,
       [](const std::string& w) {
         fs::create_directory(w + "/data");
         fs::create_symlink("data/new.csv", w + "/out.csv");
       },
       0, "CSV：同步 3 条数据\n",
       [](const std::string& w) {
         ASSERT_TRUE(fs::is_symlink(w + "/out.csv"));
         EXPECT_EQ(ReadFile(w + "/data/new.csv"), kSmallCsv);
       }},
      {"a directory that takes no new file: the file is written in place", true,
       [](const std::string& w) {
         WriteFile(w + "/out.csv", kPrevious + kPrevious + kPrevious + kPrevious, 0644);
         inode_before = InodeOf(w + "/out.csv");
         ASSERT_EQ(chmod(w.c_str(), 0555), 0);
       },
       0, "CSV：同步 3 条数据\n",
       [](const std::string& w) {
         EXPECT_EQ(ReadFile(w + "/out.csv"), kSmallCsv);
         EXPECT_EQ(InodeOf(w + "/out.csv"), inode_before);
       }},
      {"a directory that takes no new file: a workbook is patched in place", true,
       [](const std::string& w) {
         WriteFile(w + "/out.xlsx", std::string(100000, 'x'), 0644);
         inode_before = InodeOf(w + "/out.xlsx");
         ASSERT_EQ(chmod(w.c_str(), 0555), 0);
       },
       0, "XLSX：同步 3 条数据\n",
       [](const std::string& w) {
         EXPECT_EQ(ZipCheck(w + "/out.xlsx"), "None\n");
         EXPECT_EQ(InodeOf(w + "/out.xlsx"), inode_before);
       },
       "out.xlsx"},
      {"another user's file in a sticky directory: the file is written in place", true,
       [](const std::string& w) {
         WriteFile(w + "/out.csv", kPrevious, 0666);
         ASSERT_EQ(chown((w + "/out.csv").c_str(), 0, 0), 0);
         ASSERT_EQ(chown(w.c_str(), 0, 0), 0);
         ASSERT_EQ(chmod(w.c_str(), 01777), 0);
         inode_before = InodeOf(w + "/out.csv");
       },
       0, "CSV：同步 3 条数据\n",
       [](const std::string& w) {
         EXPECT_EQ(ReadFile(w + "/out.csv"), kSmallCsv);
         EXPECT_EQ(InodeOf(w + "/out.csv"), inode_before);
       }},
      {"a directory that takes no new file and no file yet", true,
       [](const std::string& w) { ASSERT_EQ(chmod(w.c_str(), 0555), 0); }, 1,
       "open out.csv: permission denied\n",
       [](const std::string& w) { EXPECT_EQ(Listing(w), std::vector<std::string>{}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string work = dir.path() + "/work";
    fs::create_directory(work);
    file_owner = c.nobody ? uid : 0;
    file_group = c.nobody ? gid : 0;
    ASSERT_EQ(chown(work.c_str(), file_owner, file_group), 0);
    c.setup(work);

    SpawnOptions options;
    options.cwd = work;
    options.drop_privileges = c.nobody;
    options.uid = uid;
    options.gid = gid;
    const size_t requests_before = gateway.Requests().size();
    RunningGatesync run(WriteTo(c.output), options);
    const RunResult r = run.Wait();
    chmod(work.c_str(), 0755);
    // An output refused is refused before any request.
    if (c.exit_code != 0) {
      EXPECT_EQ(gateway.Requests().size(), requests_before);
    }

    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    c.check(work);
    for (const std::string& name : Listing(work)) {
      EXPECT_FALSE(name.starts_with(".gatesync-")) << name;
    }
  }
}

// Where a replacement cannot be renamed into place, or the output is no file
// at all, the bytes go in place, into whatever the name stands for.
TEST(OutputSafetyAtOrigin, SpecialOutputsAreWrittenInPlace) {
  MockGateway gateway({"--rows", "3"}, GATESYNC_E2E_PORT);
  ASSERT_TRUE(gateway.ready());

  {
    SCOPED_TRACE("a FIFO");
    TempDir dir;
    const std::string fifo = dir.path() + "/out.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = ReadFile(fifo); });
    const RunResult r = RunGatesync(WriteTo("out.csv"), dir.path());
    // A run that never opened the FIFO leaves the reader waiting for a writer.
    if (const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) close(fd);
    reader.join();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(received, kSmallCsv);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.csv"});
  }

  {
    SCOPED_TRACE("standard output sent to a regular file");
    TempDir dir;
    const std::string captured = dir.Write("captured", "");
    SpawnOptions options;
    options.cwd = dir.path();
    options.stdout_path = captured;
    RunningGatesync run(WriteTo("/dev/stdout"), options);
    const RunResult r = run.Wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The table, then the summary line after it, not over its start.
    EXPECT_EQ(dir.Read("captured"), kSmallCsv + "CSV：同步 3 条数据\n");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"captured"});
  }

  {
    SCOPED_TRACE("a file mounted over the name (the rename is refused)");
    TempDir dir;
    const std::string source = dir.Write("source.csv", kPrevious);
    const std::string mounted = dir.Write("out.csv", kPrevious);
    if (std::system(("mount --bind " + source + " " + mounted + " 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "cannot bind-mount here (needs CAP_SYS_ADMIN)";
    }
    const RunResult r = RunGatesync(WriteTo("out.csv"), dir.path());
    const std::string through_mount = dir.Read("out.csv");
    EXPECT_EQ(std::system(("umount " + mounted).c_str()), 0);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(through_mount, kSmallCsv);
    EXPECT_EQ(dir.Read("source.csv"), kSmallCsv);
    EXPECT_EQ(dir.Read("out.csv"), kPrevious);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"out.csv", "source.csv"}));
  }
}

}  // namespace
}  // namespace e2e

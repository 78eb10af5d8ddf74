// The output file when the system fails a call on it: a failed write,
// positioned write, sync or close is reported once, naming the output, stays
// reported, and leaves no hidden file behind.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/output_file.h"
#include "platform/thread.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The system's calls, but for the one a case makes fail.
struct NoSpace final : file::SystemFileCalls {
  ssize_t Write(int, const void*, size_t) override {
    errno = ENOSPC;
    return -1;
  }
} no_space;
struct PwriteFails final : file::SystemFileCalls {
  ssize_t PWrite(int, const void*, size_t, off_t) override {
    errno = EIO;
    return -1;
  }
} pwrite_fails;
struct SyncFails final : file::SystemFileCalls {
  int Sync(int) override {
    errno = EIO;
    return -1;
  }
} sync_fails;
// The descriptor is closed all the same, as the system does.
struct CloseFails final : file::SystemFileCalls {
  int Close(int fd) override {
    ::close(fd);
    errno = EIO;
    return -1;
  }
} close_fails;

enum Step { kWrite, kWriteAt, kClose };

struct FaultCase {
  const char* name;
  file::FileCalls* calls;
  Step fails_at;      // this step and every later one report the error
  const char* op;     // the error is "OP NAME: REASON"
  const char* reason;
  bool keeps_previous;
};

class OutputFileFaultTest : public testing::TestWithParam<FaultCase> {
 protected:
  TempDir dir_;
};

TEST_P(OutputFileFaultTest, ReportsTheFailureAndLeavesNoHiddenFile) {
  const FaultCase& c = GetParam();
  const std::string name = dir_.Path("out.csv");
  const std::string previous = "previous,bytes\n";
  std::ofstream(name, std::ios::binary) << previous;

  std::unique_ptr<file::OutputFile> file;
  ASSERT_TRUE(file::OutputFile::Open(name, 8, &file, *c.calls).ok());
  ASSERT_TRUE(file->replacing());
  // Sixteen bytes pass the buffer of eight and are written at once.
  const base::Status steps[] = {file->Write("0123456789abcdef"), file->WriteAt(0, "X"), file->Close()};
  for (int step = kWrite; step <= kClose; ++step) {
    if (step < c.fails_at) {
      EXPECT_TRUE(steps[step].ok()) << "step " << step << ": " << steps[step].text();
    } else {
      EXPECT_EQ(steps[step].text(), std::string(c.op) + " " + name + ": " + c.reason)
          << "step " << step;
    }
  }

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"out.csv"});
  if (c.keeps_previous) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), previous);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, OutputFileFaultTest,
    testing::Values(
        FaultCase{"Write", &no_space, kWrite, "write", "no space left on device", true},
        FaultCase{"PositionedWrite", &pwrite_fails, kWriteAt, "write", "input/output error",
                  true},
        FaultCase{"Sync", &sync_fails, kClose, "write", "input/output error", true},
        // The replacement is in place by the time it is closed.
        FaultCase{"Close", &close_fails, kClose, "close", "input/output error", true}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

std::atomic<int> syncs_seen{0};
struct CountedSync final : file::SystemFileCalls {
  int Sync(int fd) override {
    ++syncs_seen;
    return ::fsync(fd);
  }
} counted_sync;
std::atomic<int> syncs_left{0};
// Succeeds `syncs_left` times, fails once, then succeeds again: as the system
// reports a lost write to one sync only.
struct SyncFailsOnce final : file::SystemFileCalls {
  int Sync(int fd) override {
    if (syncs_left-- != 0) return ::fsync(fd);
    errno = EIO;
    return -1;
  }
} sync_fails_once;

// A large replacement is synced as it is written; a failure of any of those
// syncs, or of the thread that runs them, fails the close, as a failure of
// the last sync does, and the previous file stays.
TEST(OutputFileSyncTest, LargeFilesSyncAsTheyAreWrittenAndEverySyncCounts) {
  TempDir dir;
  const std::string name = dir.Path("out.csv");
  const std::string chunk(1 << 20, 'x');
  const struct {
    file::FileCalls* sync;
    int succeed;  // syncs that succeed before the one that fails; -1: none fails
    int megabytes;
    bool thread_fails;  // the syncing thread's body throws before it syncs
    const char* reason;  // why the close fails; "": it does not
  } cases[] = {
      {&counted_sync, -1, 13, false, ""},
      {&sync_fails_once, 0, 13, false, "input/output error"},
      {&sync_fails_once, 0, 1, false, "input/output error"},
      {&counted_sync, -1, 13, true, "out of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.succeed << " " << c.megabytes << " " << c.thread_fails);
    std::ofstream(name, std::ios::binary | std::ios::trunc) << "previous\n";
    syncs_seen = 0;
    syncs_left = c.succeed;
    if (c.thread_fails) base::Thread::FailNextStart("output-sync");
    std::unique_ptr<file::OutputFile> file;
    ASSERT_TRUE(file::OutputFile::Open(name, 64 << 10, &file, *c.sync).ok());
    for (int i = 0; i < c.megabytes; ++i) {
      ASSERT_TRUE(file->Write(chunk).ok());
      // The syncs run beside the writing: the first is seen before the end.
      if (c.sync == &counted_sync && !c.thread_fails && i == 5) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (syncs_seen == 0 && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    }
    const base::Status closed = file->Close();
    base::Thread::FailNextStart(nullptr);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"out.csv"});
    if (*c.reason == '\0') {
      EXPECT_TRUE(closed.ok()) << closed.text();
      EXPECT_GE(syncs_seen.load(), 2);  // at least one before the last
      EXPECT_EQ(fs::file_size(name), uintmax_t{13} << 20);
    } else {
      EXPECT_EQ(closed.text(), "write " + name + ": " + c.reason);
      EXPECT_EQ(fs::file_size(name), 9u);
      if (c.thread_fails) {
        EXPECT_EQ(syncs_seen.load(), 0);  // the final sync is never reached
      }
    }
  }
}

// Without a thread to sync on (the process may start no more), a large file
// is synced once at Close, as a small one is, and kept.
TEST(OutputFileSyncTest, WithoutASyncThreadTheCloseSyncsAlone) {
  TempDir dir;
  const std::string name = dir.Path("out.csv");
  fs::permissions(dir.path(), fs::perms::all);  // for the child, which may not be root
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    // No new thread for this user: a process limit binds only without root.
    bool limited = true;
    if (getuid() == 0) limited = setgid(65534) == 0 && setuid(65534) == 0;
    const rlimit none{0, 0};
    limited = limited && setrlimit(RLIMIT_NPROC, &none) == 0;
    std::string out = "no limit";
    if (limited) {
      syncs_seen = 0;
      std::unique_ptr<file::OutputFile> file;
      base::Status s = file::OutputFile::Open(name, 64 << 10, &file, counted_sync);
      const std::string chunk(1 << 20, 'x');
      for (int i = 0; s.ok() && i < 13; ++i) s = file->Write(chunk);
      if (s.ok()) s = file->Close();
      out = "closed:" + s.text() + " syncs:" + std::to_string(syncs_seen.load());
    }
    if (write(fds[1], out.data(), out.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(out, "closed: syncs:1");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"out.csv"});
  EXPECT_EQ(fs::file_size(name), uintmax_t{13} << 20);
}

// A file written in place (here a device) reports its failed close.
TEST(OutputFileInPlaceTest, FailedCloseIsReported) {
  std::unique_ptr<file::OutputFile> file;
  ASSERT_TRUE(file::OutputFile::Open("/dev/null", 8, &file, close_fails).ok());
  ASSERT_FALSE(file->replacing());
  EXPECT_TRUE(file->Write("row\n").ok());
  EXPECT_EQ(file->Close().text(), "close /dev/null: input/output error");
}

}  // namespace

// The check before the run gives the error Open gives, where Open fails, and
// leaves the directory as it found it.
TEST(OutputFileCheckTest, GivesOpensErrorAndLeavesNothing) {
  TempDir dir;
  fs::create_directory(dir.Path("sub"));
  dir.Write("file.csv", "previous\n");
  fs::create_symlink("missing/x.csv", dir.Path("dangling.csv"));
  fs::create_symlink("loop.csv", dir.Path("loop.csv"));
  fs::create_symlink("sub", dir.Path("sublink"));
  const char* names[] = {"new.csv",       "file.csv",        "missing/out.csv", "sub",
                         "sub/",          "sublink",         "out.xlsx/",       "file.csv/",
                         "file.csv/x",    "dangling.csv",    "loop.csv",        "sub/new.csv",
                         "/dev/null"};
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string path = name[0] == '/' ? name : dir.Path(name);
    const base::Status checked = file::OutputFile::Check(path);
    EXPECT_EQ(listing(), before);
    std::unique_ptr<file::OutputFile> out;
    const base::Status opened = file::OutputFile::Open(path, 4096, &out);
    EXPECT_EQ(checked.text(), opened.text());
    if (out != nullptr) {
      EXPECT_TRUE(out->Discard().ok());
    }
    EXPECT_EQ(listing(), before);
  }
  EXPECT_EQ(file::OutputFile::Check(dir.Path("out.xlsx/")).text(),
            "open " + dir.Path("out.xlsx/") + ": is a directory");
  // A FIFO is not opened by the check: that would wait for a reader.
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  EXPECT_TRUE(file::OutputFile::Check(dir.Path("fifo")).ok());
}

// Running the real gatesync binary (the test build, whose built-in origin is
// the loopback port the tests own), for the end-to-end tests. Failures to
// start or finish are reported as GoogleTest failures.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int exit_code;     // the exit status; 128 + signal number when killed
  std::string out;   // everything written to stdout
  std::string err;   // everything written to stderr
  long peak_rss_kib = 0;  // the gatesync process's own peak resident memory
};

// Runs GATESYNC_BIN with `args`, in `cwd` (the current directory when empty),
// stdin from /dev/null and argv[0] = `argv0`. A run longer than `limit` is
// killed and fails the test.
RunResult RunGatesync(const std::vector<std::string>& args, const std::string& cwd = "",
                      const std::string& argv0 = "gatesync",
                      std::chrono::seconds limit = std::chrono::seconds(60));

// How SpawnGatesync sets up the child before it runs gatesync.
struct SpawnOptions {
  std::string cwd;                         // empty: the current directory
  std::string stdout_path;                 // stdout into this file (/dev/full, say); empty: captured
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE: files may not grow past it
  rlim_t address_space_limit = RLIM_INFINITY;  // RLIMIT_AS: the memory it may map
  rlim_t process_limit = RLIM_INFINITY;  // RLIMIT_NPROC: its user's processes and threads
  bool drop_privileges = false;            // run as `uid`:`gid` with no other groups
  uid_t uid = 0;
  gid_t gid = 0;
};

// Whether a child process may take on `uid` and `gid` (root may, unless the
// container took that power away) and then run gatesync (a build tree inside
// a private folder, such as one made by mktemp -d, is out of its reach).
bool CanBecome(uid_t uid, gid_t gid);

// A gatesync run in the background, for tests that act while it runs.
// SIGINT, SIGTERM and SIGHUP have their default actions in the child.
class RunningGatesync {
 public:
  RunningGatesync(const std::vector<std::string>& args, const SpawnOptions& options);
  ~RunningGatesync();  // kills and reaps a process that was not waited for
  RunningGatesync(const RunningGatesync&) = delete;
  RunningGatesync& operator=(const RunningGatesync&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the process has ended (it stays unreaped until Wait).
  bool Ended() const;
  // Waits for the end (killing the process after 60 s, a test failure) and
  // returns the outcome; the peak memory comes from wait4 on this process.
  RunResult Wait();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;  // memory files the child writes into
  bool waited_ = false;
};

}  // namespace e2e

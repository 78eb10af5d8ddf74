// Running the real gatesync binary against a mock gateway process, for the
// end-to-end tests. Failures to start or finish are reported as GoogleTest
// failures.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <memory>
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
  bool drop_privileges = false;            // run as `uid`:`gid` with no other groups
  uid_t uid = 0;
  gid_t gid = 0;
};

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

// A fresh directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `content` to path()/name and returns that full path.
  std::string Write(const std::string& name, const std::string& content) const;
  // The content of path()/name; "" when it cannot be read.
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
};

// One request as the mock logged it; path and query are the raw request
// target split at the first "?".
struct LoggedRequest {
  std::string method, path, query, authorization, content_type, body;
  bool IsToken() const;  // sent to the token endpoint
};

// A mock-gateway process serving on 127.0.0.1, killed on destruction.
class MockGateway {
 public:
  // Starts MOCK_GATEWAY_BIN with `args` plus --port and --log, and waits for
  // it to listen. `port` 0 takes any free port. With --tls-cert among the
  // arguments the mock serves HTTPS.
  explicit MockGateway(const std::vector<std::string>& args, int port = 0);
  ~MockGateway();
  MockGateway(const MockGateway&) = delete;
  MockGateway& operator=(const MockGateway&) = delete;

  // False when the mock could not start (a test failure is already recorded).
  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT" (or https)

  // Every request received so far, in arrival order.
  std::vector<LoggedRequest> Requests() const;
  std::vector<LoggedRequest> TokenRequests() const;
  std::vector<LoggedRequest> DataRequests() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = -1;
  bool tls_;
};

}  // namespace e2e

/*
 * Runs the gatesync and mock gateway binaries as child processes for end-to-end tests and hands
 * back what they printed, how they ended and which requests the mock logged. Each launch builds
 * its argv before fork, goes through ExecChild in the child and is reaped in the parent through
 * Reap. One path blocks and drains pipes until gatesync ends, while the other leaves it running
 * and collects its output from memory files on Wait. The mock's constructor returns once a port
 * has been announced or startup has failed, and its request log lives in its own temporary
 * directory. Problems in the harness itself are reported as gtest failures rather than exceptions.
 */
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/json.h"

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

// argv for execv; points into `strings`, which must outlive it.
std::vector<char*> Argv(std::vector<std::string>& strings) {
  // The strings are taken by non-const reference because execv wants mutable char pointers; the
  // closing null pointer marks the end of the list.
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

// Child side of a fork: stdin from /dev/null, stdout and stderr onto the
// given descriptors (-1: keep), then exec. Only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* binary, char* const argv[], const char* cwd, int out_fd,
                            int err_fd) {
  // Setup failures exit with 127, the shell's code for a command that could not be run, so a test
  // sees them as an ordinary exit code.
  if (cwd != nullptr && chdir(cwd) != 0) _exit(127);
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, 0) < 0) _exit(127);
  // dup2 clears close-on-exec on the copy, so descriptors 1 and 2 survive execv while the
  // O_CLOEXEC originals vanish.
  if (out_fd >= 0 && dup2(out_fd, 1) < 0) _exit(127);
  if (err_fd >= 0 && dup2(err_fd, 2) < 0) _exit(127);
  execv(binary, argv);
  _exit(127);
}

// Follows the shell convention: a normal exit gives its own code, and death by signal gives 128
// plus the signal number, so SIGKILL (9) becomes 137.
int ExitCode(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Waits up to `grace` for `pid` to end; kills it after that. Returns the
// wait status; `usage`, when given, receives the process's own resource use.
int Reap(pid_t pid, std::chrono::milliseconds grace, rusage* usage = nullptr) {
  int status = 0;
  rusage ignored{};
  if (usage == nullptr) usage = &ignored;
  Clock::time_point deadline = Clock::now() + grace;
  // With WNOHANG, wait4 returns 0 while the child still runs. The deadline is checked after this,
  // so even a zero grace collects a child that has already ended before any kill.
  while (wait4(pid, &status, WNOHANG, usage) == 0) {
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Blocks until the killed child is gone, which leaves no zombie and fills in the final
      // status and usage.
      wait4(pid, &status, 0, usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

// Everything written into a memory file, from its start.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  // pread takes its own offset, so reading starts at byte 0 although the child's writes moved the
  // shared file position to the end.
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at zero because poll treats a negative timeout as no timeout and would wait forever
  // once the deadline has passed.
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace

RunResult RunGatesync(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& argv0, std::chrono::seconds limit) {
  RunResult result{-1, "", ""};
  std::vector<std::string> strings = {argv0};
  strings.insert(strings.end(), args.begin(), args.end());
  // Built before fork, since allocating memory in the child is not async-signal-safe.
  std::vector<char*> argv = Argv(strings);
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    ExecChild(GATESYNC_BIN, argv.data(), cwd.empty() ? nullptr : cwd.c_str(), out_pipe[1],
              err_pipe[1]);
  }
  // The parent must drop its write ends, or the reads below would never see end of file after the
  // child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    ADD_FAILURE() << "fork failed";
    return result;
  }

  // Drain both pipes together, so a child filling one cannot block.
  const Clock::time_point deadline = Clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  bool timed_out = false;
  char buffer[65536];
  while (open_pipes > 0) {
    int ready = poll(fds, 2, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the deadline passed; a poll error other than EINTR takes the same path and ends
    // the run.
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, including a bare hangup, which is how a pipe closed without
      // further data gets noticed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips entries with a negative descriptor, so the finished pipe stays in the array
        // without waking the loop.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  if (timed_out) {
    kill(pid, SIGKILL);
    ADD_FAILURE() << "gatesync did not finish within " << limit.count() << " s:" << Joined(args);
  }
  rusage usage{};
  // End of file only shows that the outputs were closed, so the child may still be running and
  // gets up to `limit` once more. After a timeout it has already been killed and needs no grace.
  int status = Reap(pid, timed_out ? std::chrono::seconds(0) : limit, &usage);
  result.exit_code = ExitCode(status);
  result.peak_rss_kib = usage.ru_maxrss;
  return result;
}

RunningGatesync::RunningGatesync(const std::vector<std::string>& args,
                                 const SpawnOptions& options) {
  std::vector<std::string> strings = {"gatesync"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv = Argv(strings);
  // Memory files never fill up like a pipe, so the child can write freely while nobody reads; Wait
  // collects the content later.
  out_fd_ = memfd_create("gatesync-stdout", MFD_CLOEXEC);
  err_fd_ = memfd_create("gatesync-stderr", MFD_CLOEXEC);
  if (out_fd_ < 0 || err_fd_ < 0) {
    ADD_FAILURE() << "memfd_create failed";
    return;
  }
  const char* stdout_path = options.stdout_path.empty() ? nullptr : options.stdout_path.c_str();
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  pid_ = fork();
  if (pid_ == 0) {
    // Ignored signals stay ignored across exec, so the defaults are restored here for tests that
    // signal the child.
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) signal(signo, SIG_DFL);
    int out_fd = out_fd_;
    // Opened before privileges drop and before the change of directory, so the original user's
    // rights apply and a relative path resolves against the test's own directory. Without O_CREAT,
    // the path must already exist.
    if (stdout_path != nullptr && (out_fd = open(stdout_path, O_WRONLY)) < 0) _exit(127);
    const rlimit limit{options.file_size_limit, options.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    if (options.drop_privileges &&
        (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0 || setuid(options.uid) != 0)) {
      _exit(127);
    }
    ExecChild(GATESYNC_BIN, argv.data(), cwd, out_fd, err_fd_);
  }
  if (pid_ < 0) ADD_FAILURE() << "fork failed";
}

RunningGatesync::~RunningGatesync() {
  // A process that Wait has reaped must not be signalled, because its pid may already belong to
  // another one.
  if (pid_ > 0 && !waited_) {
    kill(pid_, SIGKILL);
    wait4(pid_, nullptr, 0, nullptr);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// WNOWAIT leaves an ended child waitable, so Wait can still fetch its status afterwards. `info`
// starts zeroed, so si_pid stays 0 while the child runs. A process that never started counts as
// ended.
bool RunningGatesync::Ended() const {
  siginfo_t info{};
  return pid_ <= 0 || waited_ ||
         (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_);
}

// Gives the result once; a second call, or one after a failed start, returns exit code -1 and
// empty output.
RunResult RunningGatesync::Wait() {
  RunResult result{-1, "", ""};
  if (pid_ <= 0 || waited_) return result;
  rusage usage{};
  const Clock::time_point start = Clock::now();
  const int status = Reap(pid_, std::chrono::seconds(60), &usage);
  waited_ = true;
  if (Clock::now() - start >= std::chrono::seconds(60)) {
    ADD_FAILURE() << "gatesync did not finish within 60 s";
  }
  result.exit_code = ExitCode(status);
  result.peak_rss_kib = usage.ru_maxrss;
  // Read only after the process has been reaped, so everything it wrote is there.
  result.out = ReadAll(out_fd_);
  result.err = ReadAll(err_fd_);
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gatesync-e2e-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `pattern` then holds the real directory name.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed cleanup from throwing out of a destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::string full = path_ + "/" + name;
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  // Flushing here brings write errors to light and puts the content in the file before a child
  // process reads it.
  if (!out.flush()) ADD_FAILURE() << "cannot write " << full;
  return full;
}

std::string TempDir::Read(const std::string& name) const {
  // A missing file reads as an empty string; Exists tells the two apart.
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

bool TempDir::Exists(const std::string& name) const {
  return std::filesystem::exists(path_ + "/" + name);
}

bool LoggedRequest::IsToken() const { return path.ends_with("/oauth2/token"); }

MockGateway::MockGateway(const std::vector<std::string>& args, int port) {
  std::vector<std::string> strings = {"mock-gateway"};
  strings.insert(strings.end(), args.begin(), args.end());
  strings.insert(strings.end(),
                 {"--port", std::to_string(port), "--log", dir_.path() + "/requests.log"});
  tls_ = std::find(args.begin(), args.end(), "--tls-cert") != args.end();
  std::vector<char*> argv = Argv(strings);
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  // Taken before fork so the child can detect a parent that died before prctl took effect, in
  // which case no death signal would come.
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Die with the test process, even when it is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    ExecChild(MOCK_GATEWAY_BIN, argv.data(), nullptr, out_pipe[1], -1);
  }
  // With this copy closed, a mock that dies early produces end of file at once instead of using up
  // the ten seconds.
  close(out_pipe[1]);

  // Wait for "READY <port>\n".
  std::string line;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  pollfd fd = {out_pipe[0], POLLIN, 0};
  while (pid_ > 0 && line.find('\n') == std::string::npos) {
    int ready = poll(&fd, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    char buffer[256];
    // A timeout or poll error is turned into zero bytes, so it leaves the loop just like end of
    // file.
    ssize_t n = ready > 0 ? read(out_pipe[0], buffer, sizeof buffer) : 0;
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  int announced = 0;
  // Skips the six characters of the prefix: "READY 8080\n" gives 8080, and text that is not a
  // number gives 0, which counts as a failed start.
  if (line.starts_with("READY ")) announced = std::atoi(line.c_str() + 6);
  // Port 0 accepts whichever port the mock announces; a fixed port must be announced exactly.
  if (announced > 0 && (port == 0 || announced == port)) {
    port_ = announced;
    return;
  }
  if (port != 0) {
    ADD_FAILURE() << "the mock gateway could not listen on 127.0.0.1:" << port
                  << "; is another process using that port?";
  } else {
    ADD_FAILURE() << "the mock gateway did not start:" << Joined(args);
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // Tells the destructor that there is nothing left to stop.
    pid_ = -1;
  }
}

MockGateway::~MockGateway() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Generous: a sanitizer build checks for leaks on the way out, which takes
  // a while on a loaded machine. A mock that ends promptly costs no wait.
  int status = Reap(pid_, std::chrono::seconds(30));
  // The mock has to answer SIGTERM by exiting with 0; dying from that signal, or from Reap's
  // SIGKILL after the grace, fails the test.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the mock gateway did not end cleanly (status " << status << ")";
  }
}

std::string MockGateway::base_url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

// Reads the whole log again on each call, one JSON object per line, so later calls also include
// newer requests. Lines that fail validation are reported and skipped.
std::vector<LoggedRequest> MockGateway::Requests() const {
  std::vector<LoggedRequest> requests;
  std::ifstream in(dir_.path() + "/requests.log", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!json::Validate(line).ok()) {
      ADD_FAILURE() << "bad log line: " << line;
      continue;
    }
    LoggedRequest request;
    json::MemberReader members(json::TrimJsonSpace(line));
    while (members.Next()) {
      std::string value = json::DecodeString(members.value());
      std::string_view key = members.key();
      // Other keys are ignored, and a field whose key is absent keeps its default.
      if (key == "method") request.method = value;
      if (key == "path") request.path = value;
      if (key == "query") request.query = value;
      if (key == "authorization") request.authorization = value;
      if (key == "content_type") request.content_type = value;
      if (key == "body") request.body = value;
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

std::vector<LoggedRequest> MockGateway::TokenRequests() const {
  std::vector<LoggedRequest> requests = Requests();
  std::erase_if(requests, [](const LoggedRequest& r) { return !r.IsToken(); });
  return requests;
}

std::vector<LoggedRequest> MockGateway::DataRequests() const {
  std::vector<LoggedRequest> requests = Requests();
  std::erase_if(requests, [](const LoggedRequest& r) { return r.IsToken(); });
  return requests;
}

}  // namespace e2e

/*
 * Forks and executes the gatesync binary and gathers its exit code, peak memory and output, in two
 * ways. RunGatesync blocks: it drains two pipes under one deadline, then reaps the child.
 * RunningGatesync lets the test act meanwhile: its constructor forks with captured output going
 * into memory files, Ended looks without reaping, and Wait reaps once and then reads the files.
 * Both ways pass the finished output to ExpectOriginNotReached. CanBecome tries out a change of
 * user in a throwaway child.
 */
#include "support/gatesync_run.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "support/child_process.h"
#include "support/origin_port.h"

namespace e2e {

namespace {

// Everything written into a memory file, from its start.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    // The child shares this descriptor's file offset, which its writes have moved forward, so
    // pread with an offset of its own is what reads from byte 0.
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

}  // namespace

RunResult RunGatesync(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& argv0, std::chrono::seconds limit) {
  RunResult result{-1, "", ""};
  std::vector<std::string> strings = {argv0};
  strings.insert(strings.end(), args.begin(), args.end());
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
  // While the parent holds a write end, read never reports end of file and the loop below would
  // run into the deadline.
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
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips a negative descriptor and sets its revents to 0, so a finished pipe drops out
      // while the other is still read.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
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
  // A child can close both pipes and keep running, so it gets up to `limit` once more to end. One
  // ended by the SIGKILL above yields 128 + 9 = 137.
  int status = Reap(pid, timed_out ? std::chrono::seconds(0) : limit, &usage);
  result.exit_code = ExitCode(status);
  result.peak_rss_kib = usage.ru_maxrss;
  ExpectOriginNotReached(result.out, result.err);
  return result;
}

bool CanBecome(uid_t uid, gid_t gid) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The group changes first, since setuid from root gives up the right to change it; access then
    // checks with the new real ids.
    _exit(setgid(gid) == 0 && setuid(uid) == 0 && access(GATESYNC_BIN, X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

RunningGatesync::RunningGatesync(const std::vector<std::string>& args,
                                 const SpawnOptions& options) {
  std::vector<std::string> strings = {"gatesync"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv = Argv(strings);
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
    // exec keeps ignored signals ignored, so without this reset gatesync could inherit that from
    // whatever started the test.
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) signal(signo, SIG_DFL);
    int out_fd = out_fd_;
    // Opened before the privileges drop, so the test's own user is the one who needs write access.
    if (stdout_path != nullptr && (out_fd = open(stdout_path, O_WRONLY)) < 0) _exit(127);
    const rlimit limit{options.file_size_limit, options.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    const rlimit memory{options.address_space_limit, options.address_space_limit};
    if (setrlimit(RLIMIT_AS, &memory) != 0) _exit(127);
    const rlimit processes{options.process_limit, options.process_limit};
    if (options.process_limit != RLIM_INFINITY && setrlimit(RLIMIT_NPROC, &processes) != 0) {
      _exit(127);
    }
    // setuid comes last because setgroups and setgid need the rights it gives up.
    if (options.drop_privileges &&
        (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0 || setuid(options.uid) != 0)) {
      _exit(127);
    }
    ExecChild(GATESYNC_BIN, argv.data(), cwd, out_fd, err_fd_);
  }
  if (pid_ < 0) ADD_FAILURE() << "fork failed";
}

RunningGatesync::~RunningGatesync() {
  // Once Wait has reaped the child its pid may belong to another process, so it must not be
  // signalled.
  if (pid_ > 0 && !waited_) {
    kill(pid_, SIGKILL);
    wait4(pid_, nullptr, 0, nullptr);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool RunningGatesync::Ended() const {
  siginfo_t info{};
  // WNOWAIT leaves the child for Wait to reap. With WNOHANG waitid also returns 0 while the child
  // runs, and si_pid then stays 0, so the pid comparison decides.
  return pid_ <= 0 || waited_ ||
         (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_);
}

RunResult RunningGatesync::Wait() {
  RunResult result{-1, "", ""};
  if (pid_ <= 0 || waited_) return result;
  rusage usage{};
  const Clock::time_point start = Clock::now();
  const int status = Reap(pid_, std::chrono::seconds(60), &usage);
  waited_ = true;
  // The wait status alone does not tell a kill by Reap from any other SIGKILL, so the elapsed time
  // decides.
  if (Clock::now() - start >= std::chrono::seconds(60)) {
    ADD_FAILURE() << "gatesync did not finish within 60 s";
  }
  result.exit_code = ExitCode(status);
  result.peak_rss_kib = usage.ru_maxrss;
  result.out = ReadAll(out_fd_);
  result.err = ReadAll(err_fd_);
  ExpectOriginNotReached(result.out, result.err);
  return result;
}

}  // namespace e2e

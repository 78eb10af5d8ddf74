/*
 * Carries a child process from argument list to exit code. The parent builds argv before forking,
 * since the child may not allocate; the child then wires up its descriptors and execs, and the
 * parent polls until it can reap it.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace e2e {

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

std::vector<char*> Argv(std::vector<std::string>& strings) {
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

void ExecChild(const char* binary, char* const argv[], const char* cwd, int out_fd, int err_fd) {
  // Setup failures end in 127, just like a failed execv. _exit runs no atexit handlers and flushes
  // no stdio buffers copied from the parent.
  if (cwd != nullptr && chdir(cwd) != 0) _exit(127);
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, 0) < 0) _exit(127);
  if (out_fd >= 0 && dup2(out_fd, 1) < 0) _exit(127);
  if (err_fd >= 0 && dup2(err_fd, 2) < 0) _exit(127);
  execv(binary, argv);
  _exit(127);
}

int ExitCode(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // A child killed by SIGKILL (9) yields 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

int Reap(pid_t pid, std::chrono::milliseconds grace, rusage* usage) {
  int status = 0;
  rusage ignored{};
  if (usage == nullptr) usage = &ignored;
  Clock::time_point deadline = Clock::now() + grace;
  // WNOHANG makes wait4 return 0 while the child still runs.
  while (wait4(pid, &status, WNOHANG, usage) == 0) {
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Blocks without a deadline, because SIGKILL cannot be caught or ignored.
      wait4(pid, &status, 0, usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace e2e

// The pieces the test helpers share for running a program as a child
// process: its argv, the exec in the child, and waiting for its end.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;

// " arg1 arg2 …", for failure messages.
std::string Joined(const std::vector<std::string>& args);

// argv for execv; points into `strings`, which must outlive it.
std::vector<char*> Argv(std::vector<std::string>& strings);

// Child side of a fork: stdin from /dev/null, stdout and stderr onto the
// given descriptors (-1: keep), then exec. Only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* binary, char* const argv[], const char* cwd, int out_fd,
                            int err_fd);

// The exit status of a wait status; 128 + signal number when killed.
int ExitCode(int wait_status);

// Waits up to `grace` for `pid` to end; kills it after that. Returns the
// wait status; `usage`, when given, receives the process's own resource use.
int Reap(pid_t pid, std::chrono::milliseconds grace, rusage* usage = nullptr);

// Milliseconds from now until `deadline`, 0 when it has passed (for poll).
int MillisecondsLeft(Clock::time_point deadline);

}  // namespace e2e

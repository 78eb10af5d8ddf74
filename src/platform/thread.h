// Every thread the program owns is started here. A thread's body may throw
// (std::bad_alloc, say): the exception is caught on that thread and handed
// to the owner at Join, as an ordinary error, so no worker can end the
// process past the code that removes a half-written output file.
//
// Thread contract: Start, Join and the destructor are called by the owner's
// thread only. The body runs on the new thread; what it shares with the owner
// is the owner's to guard.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "platform/status.h"

namespace base {

// The cores this process may run on: a CPU set (taskset, a container's
// cpuset) may allow fewer than the machine has.
unsigned UsableCores();

class Thread {
 public:
  Thread() = default;
  // Joins a thread still running; its failure is then lost, so owners Join.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Runs `body` on a new thread named `name` (at most 15 characters, shown by
  // `top -H` and debuggers). Fails, running nothing, when no thread can be
  // had (a process limit).
  Status Start(const char* name, std::function<void()> body);
  bool running() const { return thread_.joinable(); }
  // Waits for the body to end. Returns how it ended: ok when it returned,
  // "out of memory" when it threw std::bad_alloc, the exception's text for
  // another std::exception, "thread NAME failed" for anything else. Ok when
  // no thread was started.
  Status Join();

  // For tests: the next body started under `name` throws std::bad_alloc
  // before it does anything; nullptr clears it. Not thread-safe: set it
  // before the run that starts the thread.
  static void FailNextStart(const char* name);

 private:
  std::string name_;
  std::thread thread_;
  std::exception_ptr failure_;  // written by the body, read after join
};

}  // namespace base

// Threads that wait for work under one mutex, and their stop: the shape of
// every helper thread the program runs (the table write-ahead, the deflate
// pool, the background sync, the warm buffer). The owner keeps the work (a
// queue, a request flag) under mutex(), marked GUARDED_BY(worker_.mutex()),
// changes it with the mutex held and wakes the threads; each thread's body
// waits for work or the stop:
//
//   base::MutexLock lock(worker_.mutex());
//   while (!worker_.stopping() && !requested_) worker_.Wait();
//   if (worker_.stopping()) return;
//
// Every thread is started through base::Thread, so a body that throws ends as
// an error that Stop returns.
//
// Thread contract: Start, Stop, running and the destructor are called on the
// owner's thread only. Wake and WakeAll may be called from any thread, with
// the mutex held or not; Wait and stopping need the mutex held, on any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/mutex.h"
#include "platform/status.h"
#include "platform/thread.h"

namespace base {

class Worker {
 public:
  Worker() = default;
  // Stops the threads; their failure is then lost, so owners Stop.
  ~Worker() { (void)Stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // The mutex that guards the work and the stop.
  Mutex& mutex() RETURN_CAPABILITY(mutex_) { return mutex_; }

  // Starts one more thread named `name` running `body`. Fails, starting
  // nothing, when no thread can be had.
  Status Start(const char* name, std::function<void()> body) EXCLUDES(mutex_);
  // How many threads have been started and not yet stopped.
  size_t running() const { return threads_.size(); }

  // Wakes one waiting thread (or every one) after the work changed.
  void Wake() { changed_.notify_one(); }
  void WakeAll() { changed_.notify_all(); }
  // Waits, letting go of the mutex meanwhile, until Wake, WakeAll or Stop (or
  // a spurious wake-up: callers wait in a loop on their own condition).
  void Wait() REQUIRES(mutex_) { changed_.wait(mutex_); }
  // True once Stop has been asked for, until the threads have ended.
  bool stopping() const REQUIRES(mutex_) { return stop_; }

  // Asks every thread to stop, wakes them and joins them; then the worker may
  // be started again. Returns the first failure among their bodies (as
  // base::Thread::Join has it); ok when none ran.
  Status Stop() EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::condition_variable_any changed_;
  bool stop_ GUARDED_BY(mutex_) = false;
  std::vector<std::unique_ptr<Thread>> threads_;  // the owner's only
};

}  // namespace base

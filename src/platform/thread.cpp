/*
 * Runs a body on its own thread and turns what it throws into a Status for the owner. Start wraps
 * the body in a catch-all that stores the exception in failure_; Join waits, then rethrows it on
 * the owner's thread to pick the error text. The new thread uses this object through the captured
 * this, so the object must outlive it, which the joining destructor ensures.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>

#include <new>
#include <system_error>
#include <utility>

namespace base {

unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

namespace {

std::string fail_next;  // FailNextStart's name; empty: none

}  // namespace

Thread::~Thread() {
  if (thread_.joinable()) thread_.join();
}

void Thread::FailNextStart(const char* name) { fail_next = name == nullptr ? "" : name; }

Status Thread::Start(const char* name, std::function<void()> body) {
  if (thread_.joinable()) return Status::Error(std::string("thread ") + name + " started twice");
  name_ = name;
  failure_ = nullptr;
  const bool fail = !fail_next.empty() && fail_next == name_;
  // Cleared before the thread exists, so one start fails and the new thread reads only its own
  // copy, fail.
  if (fail) fail_next.clear();
  try {
    thread_ = std::thread([this, fail, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
      try {
        if (fail) throw std::bad_alloc();
        body();
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  } catch (const std::system_error& e) {
    return Status::Error("start thread " + name_ + ": " + e.what());
  }
  return Status();
}

Status Thread::Join() {
  if (!thread_.joinable()) return Status();
  // The join orders the body's write to failure_ before the read below, so no lock is needed.
  thread_.join();
  if (failure_ == nullptr) return Status();
  const std::exception_ptr failure = std::exchange(failure_, nullptr);
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  } catch (const std::exception& e) {
    return Status::Error(e.what());
  } catch (...) {
    return Status::Error("thread " + name_ + " failed");
  }
}

}  // namespace base

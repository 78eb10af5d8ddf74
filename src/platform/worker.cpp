/*
 * Starts threads that share one stop flag, and ends them together.
 */
#include "platform/worker.h"

#include <utility>

namespace base {

Status Worker::Start(const char* name, std::function<void()> body) {
  auto thread = std::make_unique<Thread>();
  if (Status s = thread->Start(name, std::move(body)); !s.ok()) return s;
  threads_.push_back(std::move(thread));
  return Status();
}

Status Worker::Stop() {
  if (threads_.empty()) return Status();
  {
    // Setting the flag under the mutex keeps a thread between its stopping() test and Wait from
    // missing the notify.
    MutexLock lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  Status first;
  for (const std::unique_ptr<Thread>& thread : threads_) {
    Status s = thread->Join();
    if (first.ok()) first = std::move(s);
  }
  threads_.clear();
  MutexLock lock(mutex_);
  stop_ = false;
  return first;
}

}  // namespace base

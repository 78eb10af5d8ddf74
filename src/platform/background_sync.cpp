/*
 * Runs fsync calls on a separate thread, driven by two flags under one mutex. Request sets one
 * flag and wakes Run; Stop sets the other, joins the thread and reports the first error.
 */
#include "platform/background_sync.h"

#include <cerrno>

#include "platform/file.h"

namespace file {

BackgroundSync::BackgroundSync(int fd, int (*fsync)(int)) : fd_(fd), fsync_(fsync) {}

base::Status BackgroundSync::Start() { return thread_.Start("output-sync", [this] { Run(); }); }

void BackgroundSync::Request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  changed_.notify_one();
}

base::Status BackgroundSync::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_one();
  const base::Status ended = thread_.Join();
  // Read without the mutex: once Join has returned, Run no longer writes it.
  if (error_ != 0) return base::Status::Error(file::ErrnoText(error_));
  return ended;
}

void BackgroundSync::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || requested_; });
    // What is left at the end is the final sync's to do.
    if (stop_) return;
    // Cleared before unlocking, so a Request made during the sync is seen at the next wait.
    requested_ = false;
    lock.unlock();
    int synced;
    do {
      synced = fsync_(fd_);
    } while (synced != 0 && errno == EINTR);
    const int err = synced != 0 ? errno : 0;
    lock.lock();
    if (error_ == 0) error_ = err;
  }
}

}  // namespace file

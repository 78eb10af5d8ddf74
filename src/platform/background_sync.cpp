/*
 * Runs a loop on a worker thread that turns pending requests into single syncs of one descriptor.
 * Request sets a flag under the worker's mutex and wakes the loop; Stop ends the thread first,
 * then reports a sync's error ahead of the worker's own status.
 */
#include "platform/background_sync.h"

#include <cerrno>

#include "platform/file.h"

namespace file {

base::Status BackgroundSync::Start() { return worker_.Start("output-sync", [this] { Run(); }); }

void BackgroundSync::Request() {
  {
    base::MutexLock lock(worker_.mutex());
    requested_ = true;
  }
  worker_.Wake();
}

base::Status BackgroundSync::Stop() {
  const base::Status ended = worker_.Stop();
  base::MutexLock lock(worker_.mutex());
  if (error_ != 0) return base::Status::Error(file::ErrnoText(error_));
  return ended;
}

void BackgroundSync::Run() {
  base::MutexLock lock(worker_.mutex());
  for (;;) {
    while (!worker_.stopping() && !requested_) worker_.Wait();
    // What is left at the end is the final sync's to do.
    if (worker_.stopping()) return;
    // Cleared before the lock is released, so that a request made during the sync leads to another
    // one.
    requested_ = false;
    lock.unlock();
    int synced;
    do {
      synced = calls_.Sync(fd_);
    } while (synced != 0 && errno == EINTR);
    const int err = synced != 0 ? errno : 0;
    lock.lock();
    if (error_ == 0) error_ = err;
  }
}

}  // namespace file

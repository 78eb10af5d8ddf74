// Syncs a file on a thread of its own while the file is still being written.
// A sync costs about as much as the bytes written since the last one, on a
// disk and in a virtual disk's cache below it alike; asking for a sync every
// few megabytes as they are written lets that cost run beside the writing,
// so the sync that finally keeps the file finds little left to do.
//
// Thread contract: Start, Request and Stop are called by the file's writer
// only; the syncs run on the thread Start begins (base::Thread).
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/status.h"
#include "platform/thread.h"

namespace file {

class BackgroundSync {
 public:
  // Syncs `fd` with `fsync` (the caller's, so that tests may make it fail).
  // The descriptor must stay open until Stop returns.
  BackgroundSync(int fd, int (*fsync)(int));
  ~BackgroundSync() { Stop(); }
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // Starts the thread; fails, with nothing started, when no thread can be had.
  base::Status Start();
  // The file has grown: sync it when the thread is free. Syncs asked for
  // while one runs make one sync after it.
  void Request();
  // Ends the thread, after the sync it is running, and returns the first
  // failure: the reason a sync failed ("input/output error"), or how the
  // thread itself failed ("out of memory").
  base::Status Stop();

 private:
  void Run();

  const int fd_;
  int (*const fsync_)(int);
  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
  bool stop_ = false;
  int error_ = 0;  // the errno of the first failed sync
  base::Thread thread_;
};

}  // namespace file

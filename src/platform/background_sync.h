// Syncs a file on a thread of its own while the file is still being written.
// A sync costs about as much as the bytes written since the last one, on a
// disk and in a virtual disk's cache below it alike; asking for a sync every
// few megabytes as they are written lets that cost run beside the writing,
// so the sync that finally keeps the file finds little left to do.
//
// Thread contract: Start, Request and Stop are called by the file's writer
// only; the syncs run on the thread Start begins (base::Worker), which shares
// with the writer only the members under its mutex.
#pragma once

#include "platform/file_calls.h"
#include "platform/mutex.h"
#include "platform/status.h"
#include "platform/worker.h"

namespace file {

class BackgroundSync {
 public:
  // Syncs `fd` through `calls` (the file's own, so that tests may make a
  // sync fail). The descriptor must stay open until Stop returns.
  BackgroundSync(int fd, FileCalls& calls) : fd_(fd), calls_(calls) {}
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
  FileCalls& calls_;
  base::Worker worker_;
  bool requested_ GUARDED_BY(worker_.mutex()) = false;
  int error_ GUARDED_BY(worker_.mutex()) = 0;  // the errno of the first failed sync
};

}  // namespace file

// Deflates the workbook's entry bytes on a second thread while the caller
// goes on producing XML. Batches are handed over whole; the package is used
// by one thread at a time: by the compressor from the first Submit until
// Drain returns, by the caller otherwise.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/status.h"
#include "platform/xlsx_zip.h"

namespace xlsx {

class Compressor {
 public:
  explicit Compressor(ZipPackage* zip);
  // Drops what is still queued and stops the thread.
  ~Compressor();

  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Queues `*batch` for the open entry and leaves an empty buffer (with room)
  // in its place; waits while the queue is full. Returns the thread's first
  // failure, if any, instead of queueing.
  Status Submit(std::string* batch);
  // Waits until every queued batch is written; returns the first failure.
  Status Drain();

 private:
  void Run();

  ZipPackage* zip_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;  // emptied buffers, for reuse
  bool busy_ = false;               // a batch is being compressed
  bool stop_ = false;
  Status failure_;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace xlsx

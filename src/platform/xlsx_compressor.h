// Deflates the workbook's large entries on the cores the process may use
// while the caller goes on producing XML. Each batch the caller hands over is
// deflated on its own (a fresh window, ending on a byte boundary with a sync
// flush), so batches can be deflated at the same time by a pool of threads,
// and by the caller itself whenever the queue is full; their streams,
// written one after another in order and closed by an empty final block,
// make one deflate stream, and their CRCs combine into the entry's. Only the
// caller touches the package. Measured on 2 cores with ISA-L's deflate (the
// 200,000-row table, medians of 9): 0.262 s against 0.363 s without the pool
// on loopback (28 %), 2.21 s against 2.39 s at 20 ms per page, and 0.416 s
// against 0.442 s with 8 pages in flight.
//
// Thread contract: every public call is made on the caller's thread. The
// deflate threads ("xlsx-deflate", one base::Worker) touch only the queue's
// batches, under the worker's mutex, and a batch's buffers while they hold it.
// A deflate thread that fails (out of memory, say) fails the compressor: the
// next Submit, EndEntry or Finish returns its error, and so does every later
// call.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/status.h"
#include "platform/worker.h"
#include "platform/xlsx_zip.h"

namespace xlsx {

class Compressor {
 public:
  // `threads`: how many threads deflate beside the caller; 0 picks one fewer
  // than the cores the process may use (at least one, at most three).
  explicit Compressor(ZipPackage* zip, unsigned threads = 0);
  // Drops what is still queued and stops the threads.
  ~Compressor();

  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Opens a raw entry for the batches that follow.
  base::Status BeginEntry(const char* path);
  // Queues `*batch` and leaves an empty buffer (with room) in its place; when
  // the queue is full the caller deflates a batch itself. Writes the batches
  // deflated so far, in order.
  base::Status Submit(std::string* batch);
  // Writes every batch and the end of the stream, then ends the entry.
  base::Status EndEntry();
  // Stops the threads once no entry is open; the failure of any of them.
  base::Status Finish();

  // The name of every deflate thread.
  static constexpr const char* kThreadName = "xlsx-deflate";

 private:
  struct Batch {
    std::string input;
    std::unique_ptr<Bytef[]> output;
    size_t output_capacity = 0;
    size_t output_size = 0;
    uint32_t crc = 0;
    bool taken = false;  // a thread is deflating it or has done so
    bool done = false;
    bool failed = false;
  };
  struct Stream;  // a deflate stream that lives as long as its thread

  // A deflate thread's body.
  void Run();
  static void Deflate(Stream* stream, Batch* batch);
  // The oldest batch no thread has taken, or null.
  Batch* Untaken() REQUIRES(worker_.mutex());
  // Deflates the oldest untaken batch on the caller's thread, or, when all
  // are taken, waits until another is done. These let go of the mutex while
  // they deflate, write or join.
  void HelpOrWait() REQUIRES(worker_.mutex());
  // Writes the done batches at the front of the queue, in order.
  base::Status WriteDone() REQUIRES(worker_.mutex());
  // Once a deflate thread has failed: stops and joins every thread, and
  // keeps the first failure in failure_. Returns failure_.
  base::Status Failure() REQUIRES(worker_.mutex());
  // Stops and joins every thread, letting go of the mutex meanwhile; the
  // first failure among them.
  base::Status StopThreads() REQUIRES(worker_.mutex());

  ZipPackage* zip_;
  std::unique_ptr<Stream> own_stream_;  // the caller's
  uint64_t size_ = 0;                   // of the open entry, inflated
  uint32_t crc_ = 0;
  size_t max_queued_;
  // The deflate threads, started in the constructor's body and stopped first
  // in the destructor's; its mutex guards what follows.
  base::Worker worker_;
  std::deque<std::unique_ptr<Batch>> queue_ GUARDED_BY(worker_.mutex());  // in entry order
  std::vector<std::unique_ptr<Batch>> spare_ GUARDED_BY(worker_.mutex());
  bool thread_failed_ GUARDED_BY(worker_.mutex()) = false;  // a deflate thread's body threw
  base::Status failure_ GUARDED_BY(worker_.mutex());        // returned by every call once set
};

}  // namespace xlsx

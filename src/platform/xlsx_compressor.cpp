/*
 * Turns batches of text into one raw ZIP entry. Submit queues a batch in entry order, a deflate
 * thread in Run or the caller in HelpOrWait deflates it, and WriteDone writes finished batches
 * from the front and recycles them. The taken and done flags, changed under the worker's mutex,
 * settle who may touch a batch's buffers, so the mutex can be released for the slow work. The
 * calls go BeginEntry, Submit for each batch, EndEntry, and Finish after the last entry.
 */
#include "platform/xlsx_compressor.h"


#include <algorithm>
#include <exception>
#include <utility>

#include "platform/deflate.h"
#include "platform/thread.h"

namespace xlsx {
namespace {

unsigned PickThreads(unsigned threads) {
  if (threads != 0) return threads;
  const unsigned cores = base::UsableCores();
  // One core gives 1 thread, three give 2, and eight are cut from 7 to 3; an explicit count above
  // is not limited.
  return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 3u);
}

}  // namespace

struct Compressor::Stream {
  compression::Deflater deflater{kDeflateLevel};
};

Compressor::Compressor(ZipPackage* zip, unsigned threads)
    : zip_(zip), own_stream_(std::make_unique<Stream>()) {
  threads = PickThreads(threads);
  // Enough batches that every thread, the caller included, has one to deflate
  // and one waiting.
  max_queued_ = 2 * (threads + 1);
  for (unsigned i = 0; i < threads; ++i) {
    // No more threads to be had: the caller deflates what they would have.
    if (!worker_.Start(kThreadName, [this] { Run(); }).ok()) break;
  }
}

Compressor::~Compressor() { (void)worker_.Stop(); }

base::Status Compressor::StopThreads() {
  // A thread returning from Deflate must lock the mutex before it can see the stop, so joining
  // with it held would never end.
  base::MutexUnlock unlocked(worker_.mutex());
  return worker_.Stop();
}

base::Status Compressor::Failure() {
  if (thread_failed_ && failure_.ok()) failure_ = StopThreads();
  return failure_;
}

base::Status Compressor::Finish() {
  base::MutexLock lock(worker_.mutex());
  if (!failure_.ok()) return failure_;
  failure_ = StopThreads();
  return failure_;
}

base::Status Compressor::BeginEntry(const char* path) {
  size_ = 0;
  crc_ = 0;
  return zip_->BeginRawEntry(path);
}

void Compressor::Deflate(Stream* stream, Batch* batch) {
  const std::string& input = batch->input;
  batch->crc = compression::Crc32(0, input);
  const size_t bound = stream->deflater.Bound(input.size());
  // The output buffer only grows, so a recycled batch that has enough room allocates nothing.
  if (batch->output_capacity < bound) {
    batch->output = std::make_unique_for_overwrite<Bytef[]>(bound);
    batch->output_capacity = bound;
  }
  batch->failed = !stream->deflater.Deflate(input, compression::Deflater::End::kSync,
                                            batch->output.get(), batch->output_capacity,
                                            &batch->output_size);
}

void Compressor::Run() {
  Stream stream;
  base::MutexLock lock(worker_.mutex());
  for (;;) {
    Batch* batch = nullptr;
    while (!worker_.stopping() && (batch = Untaken()) == nullptr) worker_.Wait();
    if (worker_.stopping()) return;
    // Marked before the mutex is released, or another thread could pick the same batch.
    batch->taken = true;
    lock.unlock();
    std::exception_ptr failure;
    try {
      Deflate(&stream, batch);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    batch->done = true;
    // Idle threads and the caller wait on the same worker, so waking just one could miss the
    // caller.
    worker_.WakeAll();
    if (failure != nullptr) {
      // The caller may be waiting for the batch: it is done, and failed.
      batch->failed = true;
      thread_failed_ = true;
      std::rethrow_exception(failure);  // base::Thread hands it to Stop
    }
  }
}

Compressor::Batch* Compressor::Untaken() {
  for (const std::unique_ptr<Batch>& b : queue_) {
    if (!b->taken) return b.get();
  }
  return nullptr;
}

// The queue must not be empty, since the wait reads its front. One call need not finish the front
// batch: with batch 1 still at a thread, the caller may deflate batch 2, so both callers loop.
void Compressor::HelpOrWait() {
  if (Batch* batch = Untaken()) {
    batch->taken = true;
    {
      base::MutexUnlock unlocked(worker_.mutex());
      Deflate(own_stream_.get(), batch);
    }
    batch->done = true;
    return;
  }
  while (!queue_.front()->done) worker_.Wait();
}

base::Status Compressor::WriteDone() {
  while (!queue_.empty() && queue_.front()->done) {
    // Taken off the queue before unlocking, so no thread can reach the batch while it is written.
    std::unique_ptr<Batch> batch = std::move(queue_.front());
    queue_.pop_front();
    base::Status s;
    if (batch->failed) {
      s = Failure();  // the deflate thread's error, when one failed
      if (s.ok()) s = base::Status::Error("zip: cannot compress a batch");
    }
    {
      base::MutexUnlock unlocked(worker_.mutex());
      if (s.ok()) {
        s = zip_->Write(std::string_view(reinterpret_cast<const char*>(batch->output.get()),
                                         batch->output_size));
      }
      // Combining needs the length of the appended input: batches of 10 and 5 bytes pass 5 here
      // and leave size_ at 15.
      crc_ = compression::Crc32Combine(crc_, batch->crc, batch->input.size());
      size_ += batch->input.size();
      batch->input.clear();
    }
    batch->taken = batch->done = batch->failed = false;
    spare_.push_back(std::move(batch));
    if (!s.ok()) return s;
  }
  return base::Status();
}

base::Status Compressor::Submit(std::string* batch) {
  base::MutexLock lock(worker_.mutex());
  if (base::Status s = Failure(); !s.ok()) return s;
  while (queue_.size() >= max_queued_) {
    HelpOrWait();
    if (base::Status s = WriteDone(); !s.ok()) return s;
  }
  std::unique_ptr<Batch> queued;
  if (spare_.empty()) {
    queued = std::make_unique<Batch>();
  } else {
    queued = std::move(spare_.back());
    spare_.pop_back();
  }
  const size_t capacity = batch->capacity();
  std::swap(queued->input, *batch);
  // The swapped-in buffer may be smaller or new; the caller gets back at least the room it handed
  // over.
  if (batch->capacity() < capacity) batch->reserve(capacity);
  queue_.push_back(std::move(queued));
  worker_.Wake();
  return WriteDone();
}

base::Status Compressor::EndEntry() {
  base::MutexLock lock(worker_.mutex());
  if (base::Status s = Failure(); !s.ok()) return s;
  while (!queue_.empty()) {
    HelpOrWait();
    if (base::Status s = WriteDone(); !s.ok()) return s;
  }
  lock.unlock();
  base::Status s = zip_->Write(std::string_view(reinterpret_cast<const char*>(compression::kFinalBlock),
                                          sizeof compression::kFinalBlock));
  if (s.ok()) s = zip_->EndRawEntry(size_, crc_);
  return s;
}

}  // namespace xlsx

#include "platform/xlsx_compressor.h"

#include <sched.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/deflate.h"

namespace xlsx {
namespace {

// The cores this process may run on: a CPU set (taskset, a container's
// cpuset) may allow fewer than the machine has.
unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

unsigned PickThreads(unsigned threads) {
  if (threads != 0) return threads;
  const unsigned cores = UsableCores();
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
    auto thread = std::make_unique<base::Thread>();
    // No more threads to be had: the caller deflates what they would have.
    if (!thread->Start(kThreadName, [this] { Run(); }).ok()) break;
    threads_.push_back(std::move(thread));
  }
}

Compressor::~Compressor() {
  std::unique_lock lock(mutex_);
  (void)StopThreads(lock);
}

base::Status Compressor::StopThreads(std::unique_lock<std::mutex>& lock) {
  stop_ = true;
  changed_.notify_all();
  lock.unlock();
  base::Status first;
  for (const std::unique_ptr<base::Thread>& thread : threads_) {
    base::Status s = thread->Join();
    if (first.ok()) first = std::move(s);
  }
  lock.lock();
  return first;
}

base::Status Compressor::Failure(std::unique_lock<std::mutex>& lock) {
  if (thread_failed_ && failure_.ok()) failure_ = StopThreads(lock);
  return failure_;
}

base::Status Compressor::Finish() {
  std::unique_lock lock(mutex_);
  if (!failure_.ok()) return failure_;
  failure_ = StopThreads(lock);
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
  std::unique_lock lock(mutex_);
  Batch* batch = nullptr;
  try {
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || (batch = Untaken()) != nullptr; });
      if (stop_) return;
      batch->taken = true;
      lock.unlock();
      Deflate(&stream, batch);
      lock.lock();
      batch->done = true;
      batch = nullptr;
      changed_.notify_all();
    }
  } catch (...) {
    // The caller may be waiting for the batch: it is done, and failed.
    if (!lock.owns_lock()) lock.lock();
    if (batch != nullptr) batch->done = batch->failed = true;
    thread_failed_ = true;
    changed_.notify_all();
    throw;  // base::Thread hands it to Join
  }
}

Compressor::Batch* Compressor::Untaken() {
  for (const std::unique_ptr<Batch>& b : queue_) {
    if (!b->taken) return b.get();
  }
  return nullptr;
}

void Compressor::HelpOrWait(std::unique_lock<std::mutex>& lock) {
  if (Batch* batch = Untaken()) {
    batch->taken = true;
    lock.unlock();
    Deflate(own_stream_.get(), batch);
    lock.lock();
    batch->done = true;
    return;
  }
  changed_.wait(lock, [&] { return queue_.front()->done; });
}

base::Status Compressor::WriteDone(std::unique_lock<std::mutex>& lock) {
  while (!queue_.empty() && queue_.front()->done) {
    std::unique_ptr<Batch> batch = std::move(queue_.front());
    queue_.pop_front();
    base::Status s;
    if (batch->failed) {
      s = Failure(lock);  // the deflate thread's error, when one failed
      if (s.ok()) s = base::Status::Error("zip: cannot compress a batch");
    }
    lock.unlock();
    if (s.ok()) {
      s = zip_->Write(std::string_view(reinterpret_cast<const char*>(batch->output.get()),
                                       batch->output_size));
    }
    crc_ = compression::Crc32Combine(crc_, batch->crc, batch->input.size());
    size_ += batch->input.size();
    batch->input.clear();
    lock.lock();
    batch->taken = batch->done = batch->failed = false;
    spare_.push_back(std::move(batch));
    if (!s.ok()) return s;
  }
  return base::Status();
}

base::Status Compressor::Submit(std::string* batch) {
  std::unique_lock lock(mutex_);
  if (base::Status s = Failure(lock); !s.ok()) return s;
  while (queue_.size() >= max_queued_) {
    HelpOrWait(lock);
    if (base::Status s = WriteDone(lock); !s.ok()) return s;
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
  if (batch->capacity() < capacity) batch->reserve(capacity);
  queue_.push_back(std::move(queued));
  changed_.notify_one();
  return WriteDone(lock);
}

base::Status Compressor::EndEntry() {
  std::unique_lock lock(mutex_);
  if (base::Status s = Failure(lock); !s.ok()) return s;
  while (!queue_.empty()) {
    HelpOrWait(lock);
    if (base::Status s = WriteDone(lock); !s.ok()) return s;
  }
  lock.unlock();
  base::Status s = zip_->Write(std::string_view(reinterpret_cast<const char*>(compression::kFinalBlock),
                                          sizeof compression::kFinalBlock));
  if (s.ok()) s = zip_->EndRawEntry(size_, crc_);
  return s;
}

}  // namespace xlsx

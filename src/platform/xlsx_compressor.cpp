#include "platform/xlsx_compressor.h"

#include <utility>

namespace xlsx {
namespace {

// Batches waiting beside the one being compressed and the one being filled.
constexpr size_t kMaxQueued = 2;

}  // namespace

Compressor::Compressor(ZipPackage* zip) : zip_(zip), thread_([this] { Run(); }) {}

Compressor::~Compressor() {
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

Status Compressor::Submit(std::string* batch) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < kMaxQueued || !failure_.ok(); });
  if (!failure_.ok()) return failure_;
  const size_t capacity = batch->capacity();
  queue_.push_back(std::move(*batch));
  if (spare_.empty()) {
    *batch = std::string();
    batch->reserve(capacity);
  } else {
    *batch = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
  return Status();
}

Status Compressor::Drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || !failure_.ok(); });
  // After a failure the thread may still be busy with a batch it will drop.
  changed_.wait(lock, [&] { return !busy_; });
  return failure_;
}

void Compressor::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping
    std::string batch = std::move(queue_.front());
    queue_.pop_front();
    const bool failed = !failure_.ok();
    busy_ = true;
    lock.unlock();
    Status s = failed ? Status() : zip_->Write(batch);
    batch.clear();
    lock.lock();
    if (!s.ok() && failure_.ok()) failure_ = s;
    spare_.push_back(std::move(batch));
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace xlsx

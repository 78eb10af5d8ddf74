#include "platform/warm_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "platform/huge_memory.h"

namespace memory {
namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Touches every page of the room of `s` beyond its text, as writing would.
void Touch(std::string* s) {
  AdviseHuge(s->data(), s->capacity());
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(s->data());
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + s->capacity()) & ~(page - 1);
  if (end <= first) return;
  if (madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0) return;
  // Kernels before 5.14: one byte of each page, written as it already reads.
  for (uintptr_t p = first; p < end; p += page) {
    volatile char* byte = reinterpret_cast<volatile char*>(p);
    *byte = *byte;
  }
}

}  // namespace

WarmBuffer::~WarmBuffer() { Stop(); }

void WarmBuffer::Stop() {
  // Run catches its own failures: a buffer it could not touch is only not ready.
  (void)worker_.Stop();
}

bool WarmBuffer::Take(size_t length, std::string* out) {
  base::MutexLock lock(worker_.mutex());
  bool taken = false;
  if (length >= kMinSize && ready_.capacity() >= length && out->capacity() < length) {
    out->swap(ready_);
    out->clear();
    taken = true;
  }
  std::string().swap(ready_);
  ++generation_;  // a buffer being touched now is for a body already here
  if (length < kMinSize || length > kMaxSize) {
    // The end of a table, a small answer or a huge one: nothing is kept ready.
    wanted_ = 0;
    lock.unlock();
    Stop();
    return taken;
  }
  // A little room to spare, so that a slightly longer next page still fits;
  // pages are kept in the buffers they arrive in, so the room stays small.
  wanted_ = length + length / 64 + (size_t{4} << 10);
  lock.unlock();
  if (worker_.running() == 0 && !worker_.Start("warm-buffer", [this] { Run(); }).ok()) {
    lock.lock();
    wanted_ = 0;  // no thread to be had: bodies are received as they come
    return taken;
  }
  worker_.Wake();
  return taken;
}

void WarmBuffer::Run() {
  base::MutexLock lock(worker_.mutex());
  for (;;) {
    while (!worker_.stopping() && wanted_ == 0) worker_.Wait();
    if (worker_.stopping()) return;
    const size_t wanted = wanted_;
    const uint64_t generation = generation_;
    wanted_ = 0;
    lock.unlock();
    std::string buffer;
    try {
      buffer.reserve(wanted);
      Touch(&buffer);
    } catch (...) {
      buffer = std::string();  // out of memory: the body is received as it comes
    }
    lock.lock();
    if (generation == generation_) ready_ = std::move(buffer);
  }
}

}  // namespace memory

// The buffer for the next large response body, touched in advance on a
// thread of its own ("warm-buffer"). The first write to fresh memory makes the
// kernel zero each page (and on a virtual machine, fetch it from the host),
// which can cost as much as receiving the bytes. Pages of one table are much
// alike in size, so while one body arrives a buffer of about its size is
// touched beside it, and the next body goes straight into memory that is
// ready. Measured on 2 cores: 6-12 % of a CSV job's wall time on loopback.
//
// Thread contract: Take and the destructor are called by one thread, the
// owner's (the HTTP client's); the touching thread (base::Worker) shares
// only the members under the worker's mutex. It runs from the first large body to the end of the table
// (a small body) or the destructor, whichever comes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/mutex.h"
#include "platform/worker.h"

namespace memory {

class WarmBuffer {
 public:
  // Bodies smaller than this are not worth a buffer touched in advance; larger than
  // kMaxSize, a second buffer of their size would hold too much memory.
  static constexpr size_t kMinSize = size_t{256} << 10;
  static constexpr size_t kMaxSize = size_t{16} << 20;

  WarmBuffer() = default;
  ~WarmBuffer();
  WarmBuffer(const WarmBuffer&) = delete;
  WarmBuffer& operator=(const WarmBuffer&) = delete;

  // Swaps into `*out` (a string without room of its own) a touched buffer
  // with room for `length` bytes, where there is one; then has the next one
  // touched, of about `length` bytes (none for a small or a very large body,
  // which drops any buffer left and ends the thread). True when `*out` got a
  // touched buffer.
  bool Take(size_t length, std::string* out);

 private:
  void Run();
  // Ends the thread, if it runs. Only the owner's thread calls it.
  void Stop();

  base::Worker worker_;  // its thread started by the first large body
  // The room of the buffer to make ready next; 0: none.
  size_t wanted_ GUARDED_BY(worker_.mutex()) = 0;
  // Counts the bodies seen: a buffer touched for an older one is dropped.
  uint64_t generation_ GUARDED_BY(worker_.mutex()) = 0;
  std::string ready_ GUARDED_BY(worker_.mutex());  // a touched buffer, or empty
};

}  // namespace memory

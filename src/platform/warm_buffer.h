// The buffer for the next large response body, made ready on a thread of its
// own. The first write to fresh memory makes the kernel zero each page (and
// on a virtual machine, fetch it from the host), which can cost as much as
// receiving the bytes. Pages of one table are much alike in size, so while one
// body arrives a buffer of about its size is touched beside it, and the next
// body goes straight into memory that is ready.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace memory {

class WarmBuffer {
 public:
  // Bodies smaller than this are not worth a buffer made ready; larger than
  // kMaxSize, a second buffer of their size would hold too much memory.
  static constexpr size_t kMinSize = size_t{256} << 10;
  static constexpr size_t kMaxSize = size_t{16} << 20;

  WarmBuffer() = default;
  ~WarmBuffer();
  WarmBuffer(const WarmBuffer&) = delete;
  WarmBuffer& operator=(const WarmBuffer&) = delete;

  // Swaps into `*out` (a string without room of its own) a buffer made
  // ready with room for `length` bytes, where there is one; then has the
  // next one made ready, of about `length` bytes (none for a small or a very
  // large body, which drops any left ready). True when `*out` got a ready
  // buffer.
  bool Take(size_t length, std::string* out);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;      // started by the first large body
  bool stop_ = false;
  size_t wanted_ = 0;       // the room of the buffer to make ready next; 0: none
  uint64_t generation_ = 0; // counts the bodies seen: a buffer made ready for an older one is dropped
  std::string ready_;       // a buffer made ready, or empty
};

}  // namespace memory

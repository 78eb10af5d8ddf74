// Collects a response body into one string without ever holding it twice.
// A string that grows by doubling copies itself at each step, so near the end
// of a large body it briefly holds the old and the new copy. Here a body of
// announced length goes straight into a string of that size; one of unknown
// length (chunked, or decoded from a compressed transfer) grows as a string
// only while small, then fills fixed-size chunks that are joined once at the
// end, each freed as soon as it is copied.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/warm_buffer.h"

namespace http {

class BodyBuffer {
 public:
  // Past this many bytes a body of unknown length goes into chunks of this size.
  static constexpr size_t kChunkSize = size_t{16} << 20;

  // Collects into `*out`, which is cleared. A body of announced length that
  // `*out` has no room for goes into a buffer `warm` touched in advance, where given.
  explicit BodyBuffer(std::string* out, memory::WarmBuffer* warm = nullptr);

  // The body is expected to hold `length` bytes: room for them is made at once.
  void Expect(size_t length);
  void Append(const char* data, size_t size);
  size_t size() const { return size_; }
  // Joins the chunks into `*out`; call once all bytes have arrived.
  void Finish();
  // Frees the chunks instead, for a body that is of no use whole: `*out`
  // keeps only its first bytes (all of them while fewer than kChunkSize).
  void Abandon();

 private:
  std::string* out_;
  memory::WarmBuffer* warm_;
  std::vector<std::string> chunks_;  // the bytes after *out_, in order
  size_t size_ = 0;
};

}  // namespace http

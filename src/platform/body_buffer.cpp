#include "platform/body_buffer.h"

#include <algorithm>
#include <utility>

#include "platform/huge_memory.h"

namespace http {

BodyBuffer::BodyBuffer(std::string* out, memory::WarmBuffer* warm) : out_(out), warm_(warm) {
  out_->clear();
}

void BodyBuffer::Expect(size_t length) {
  if (!chunks_.empty() || length <= out_->capacity()) return;
  // A buffer that is being reused gets room to spare, so that the next
  // slightly larger body still fits; a fresh one gets exactly the length.
  const bool fresh = out_->capacity() <= std::string().capacity();
  if (fresh && warm_ != nullptr && warm_->Take(length, out_)) return;
  const size_t spare = fresh ? 0 : std::min(length / 4, kChunkSize);
  // A fresh string of the wanted size: reserve() on the old one would at
  // least double it.
  std::string room;
  room.reserve(length + spare);
  out_->swap(room);
  memory::AdviseHuge(out_->data(), out_->capacity());
}

void BodyBuffer::Append(const char* data, size_t size) {
  size_ += size;
  if (chunks_.empty() &&
      (out_->size() + size <= out_->capacity() || out_->size() + size <= kChunkSize)) {
    out_->append(data, size);
    return;
  }
  while (size > 0) {
    if (chunks_.empty() || chunks_.back().size() == kChunkSize) {
      chunks_.emplace_back().reserve(kChunkSize);
    }
    std::string& chunk = chunks_.back();
    const size_t part = std::min(size, kChunkSize - chunk.size());
    chunk.append(data, part);
    data += part;
    size -= part;
  }
}

void BodyBuffer::Finish() {
  if (chunks_.empty()) return;
  std::string joined;
  joined.reserve(size_);  // exactly: a fresh string does not round up
  joined.append(*out_);
  std::string().swap(*out_);
  for (std::string& chunk : chunks_) {
    joined.append(chunk);
    std::string().swap(chunk);
  }
  chunks_.clear();
  *out_ = std::move(joined);
}

void BodyBuffer::Abandon() {
  chunks_.clear();
  chunks_.shrink_to_fit();
}

}  // namespace http

#include "platform/huge_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace memory {

namespace {

size_t RoundUp(size_t bytes) {
  if (bytes > SIZE_MAX - kHugePageSize) throw std::bad_alloc();
  return (bytes + kHugePageSize - 1) & ~(kHugePageSize - 1);
}

}  // namespace

void* MapHuge(size_t bytes) {
  const size_t size = RoundUp(bytes == 0 ? 1 : bytes);
  // Map one huge page more than asked, then give back the unaligned ends.
  const size_t mapped = size + kHugePageSize;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePageSize - 1) & ~(uintptr_t{kHugePageSize} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + mapped;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* block = reinterpret_cast<void*>(aligned);
  // Advice only: without transparent huge pages the block is ordinary memory.
  madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void UnmapHuge(void* block, size_t bytes) {
  if (block != nullptr) munmap(block, RoundUp(bytes == 0 ? 1 : bytes));
}

void AdviseHuge(void* buffer, size_t bytes) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
  const uintptr_t first = (start + kHugePageSize - 1) & ~(uintptr_t{kHugePageSize} - 1);
  const uintptr_t end = (start + bytes) & ~(uintptr_t{kHugePageSize} - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

TextArena::~TextArena() {
  for (const Block& b : blocks_) UnmapHuge(b.start, b.size);
}

std::string_view TextArena::Keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > free_size_) {
    // The tail of the old block is left untouched, so it costs no memory.
    const size_t size = text.size() > kBlockSize ? RoundUp(text.size()) : kBlockSize;
    char* start = static_cast<char*>(MapHuge(size));
    blocks_.push_back({start, size});
    free_ = start;
    free_size_ = size;
  }
  char* kept = free_;
  std::memcpy(kept, text.data(), text.size());
  free_ += text.size();
  free_size_ -= text.size();
  return {kept, text.size()};
}

}  // namespace memory

// Memory for large buffers that are filled once and then kept, taken from the
// kernel in 2 MiB-aligned blocks marked for transparent huge pages. Touching
// fresh memory costs one page fault per 4 KiB page; on a virtual machine that
// fault is slow enough to cost more than copying the bytes, so a run that
// holds tens of megabytes of pages spends most of its time faulting. With
// huge pages one fault maps 2 MiB. Where the kernel offers no huge pages the
// blocks are ordinary memory and nothing else changes. Measured on 2 cores:
// 7-8 % of a workbook job on loopback, most of it the shared-string table's.
#pragma once

#include <cstddef>
#include <new>
#include <string_view>
#include <vector>

namespace memory {

constexpr size_t kHugePageSize = size_t{2} << 20;

// `bytes` rounded up to whole huge pages, 2 MiB-aligned; throws
// std::bad_alloc when the kernel refuses.
void* MapHuge(size_t bytes);
void UnmapHuge(void* block, size_t bytes);

// Marks the whole huge pages inside a buffer that is about to be filled
// (such as a large std::string's), where it has not been touched yet.
void AdviseHuge(void* buffer, size_t bytes);

// Hands out allocations of at least kHugePageSize / 2 from MapHuge, smaller
// ones from operator new: for a container that grows large, such as a hash
// table, whose size then rounds up to 2 MiB.
template <typename T>
struct HugeAllocator {
  using value_type = T;
  static constexpr size_t kThreshold = kHugePageSize / 2;

  HugeAllocator() = default;
  template <typename U>
  HugeAllocator(const HugeAllocator<U>&) {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes >= kThreshold) return static_cast<T*>(MapHuge(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes >= kThreshold) {
      UnmapHuge(p, bytes);
    } else {
      ::operator delete(p);
    }
  }
  template <typename U>
  bool operator==(const HugeAllocator<U>&) const { return true; }
};

// Keeps copies of texts for as long as it lives, packed one after another in
// blocks of huge pages. Only the touched part of a block is ever resident,
// so a run holds little more than the bytes it keeps.
class TextArena {
 public:
  TextArena() = default;
  ~TextArena();
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // A copy of `text` that stays where it is until the arena goes.
  std::string_view Keep(std::string_view text);

 private:
  struct Block {
    char* start;
    size_t size;
  };
  static constexpr size_t kBlockSize = size_t{64} << 20;

  std::vector<Block> blocks_;
  char* free_ = nullptr;  // unused tail of the newest block
  size_t free_size_ = 0;
};

}  // namespace memory

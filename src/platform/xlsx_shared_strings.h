// The workbook's shared-string table: each distinct text once, numbered by
// first appearance. Copied texts are packed into huge-page blocks, the list of
// texts grows in huge-page chunks and the hash table holds 8-byte slots in
// huge pages, so growing the table costs one page fault per 2 MiB and an
// entry costs its own bytes (none when it is a view, of the text itself or of
// the JSON string it is decoded from) plus 23 to 34. A text read back
// from a file when touched (a spilled page's: RowBatch::SetBorrowedOnDisk)
// is added as not borrowed, so copied, and compared in memory.
//
// Thread contract: a table is used by one thread at a time; Hash may be
// called on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/huge_memory.h"
#include "platform/prefetch.h"

namespace xlsx {

class SharedStrings {
 public:
  // The most distinct texts the table numbers.
  static constexpr uint32_t kMaxSize = UINT32_MAX - 1;

  SharedStrings();

  // Where a text stands in the table, or where it would go.
  struct Place {
    bool found;
    uint32_t index;  // when found
    size_t slot;     // when not found: the free slot for the text
    uint32_t hash;
  };
  Place Find(std::string_view text) const { return Find(text, Hash(text)); }
  // Find for a text whose Hash is known.
  Place Find(std::string_view text, uint32_t hash) const;

  static uint32_t Hash(std::string_view text);
  // Hash, and whether every byte of `text` is printable ASCII (0x20 to
  // 0x7F), found out in the same pass.
  static uint32_t Hash(std::string_view text, bool* printable_ascii);
  // A large table misses the cache on nearly every lookup: in the slot, then
  // in the record a matching slot names, then in its text. The lookups of
  // several texts overlap those misses when each step below is taken for
  // every text before the next step, and Find comes last.
  void PrefetchSlot(uint32_t hash) const { memory::Prefetch(&slots_[hash & (slots_.size() - 1)]); }
  void PrefetchRecord(uint32_t hash) const {
    const Slot& slot = slots_[hash & (slots_.size() - 1)];
    if (slot.hash == hash && slot.index_plus_one != 0) memory::Prefetch(&Record(slot.index_plus_one - 1));
  }
  void PrefetchText(uint32_t hash) const {
    const Slot& slot = slots_[hash & (slots_.size() - 1)];
    if (slot.hash == hash && slot.index_plus_one != 0) {
      const Text& record = Record(slot.index_plus_one - 1);
      if (record.size != kUnusual) memory::Prefetch(AddressOf(record));
    }
  }
  // Adds `text`, which Find placed at `place` with no Add since; returns its
  // index. A `borrowed` text outlives the table, which then keeps a view of it
  // instead of a copy. Otherwise a non-empty `json_token`, a JSON string token
  // (quotes included) that outlives the table and decodes (json::AppendString)
  // to `text`, is kept as a view and decoded whenever the text is asked for.
  // Must not be called when size() is kMaxSize.
  uint32_t Add(const Place& place, std::string_view text, bool borrowed,
               std::string_view json_token = {});

  size_t size() const { return size_; }
  // Valid until the next call on the table.
  std::string_view operator[](size_t index) const { return TextAt(Record(index), index); }

 private:
  struct Slot {
    uint32_t index_plus_one;  // 0: empty
    uint32_t hash;            // places the slot and filters comparisons
  };
  // A text as the list holds it, in 12 bytes where a string_view alone takes
  // 16: its address in 47 bits (all a user-space address uses), a bit that
  // says the address is of a JSON token to decode, its size in 16 bits and
  // its hash, from which the slot table is rebuilt when it grows. A text that
  // does not fit (64 KiB or longer, or at a higher address) is found in
  // `unusual_`, always as itself.
  struct Text {
    uint32_t hash;
    uint32_t address_low;
    uint16_t address_high;  // kTokenBit: the address and size are of a JSON token
    uint16_t size;          // kUnusual: the text is in unusual_
  };
  static constexpr uint16_t kUnusual = UINT16_MAX;
  static constexpr uint16_t kTokenBit = 0x8000;
  const Text& Record(size_t index) const { return chunks_[index / kChunkTexts][index % kChunkTexts]; }
  const char* AddressOf(const Text& record) const {
    const uintptr_t high = record.address_high & ~kTokenBit;
    return reinterpret_cast<const char*>(high << 32 | record.address_low);
  }
  std::string_view TextAt(const Text& record, size_t index) const {
    if (record.size == kUnusual) return Unusual(index);
    if ((record.address_high & kTokenBit) != 0) return Decoded(record);
    return {AddressOf(record), record.size};
  }
  std::string_view Unusual(size_t index) const;
  // The text of a record that holds a JSON token, decoded into decoded_.
  std::string_view Decoded(const Text& record) const;

  template <typename T>
  using HugeVector = std::vector<T, memory::HugeAllocator<T>>;
  // One huge page of texts per chunk: the list grows without ever copying.
  static constexpr size_t kChunkTexts = memory::kHugePageSize / sizeof(Text);

  void Grow();

  std::vector<HugeVector<Text>> chunks_;
  // The texts whose records say kUnusual, by index.
  std::vector<std::pair<size_t, std::string_view>> unusual_;
  size_t size_ = 0;
  HugeVector<Slot> slots_;  // a power of two in size, at most three quarters full
  memory::TextArena copies_;
  mutable std::string decoded_;  // the last token decoded
};

}  // namespace xlsx

// The workbook's shared-string table: each distinct text once, numbered by
// first appearance. Texts live in large blocks and the hash table holds 8-byte
// slots, so an entry costs its own bytes plus 32 to 48.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace xlsx {

class SharedStrings {
 public:
  // The most distinct texts the table numbers.
  static constexpr uint32_t kMaxSize = UINT32_MAX - 1;

  SharedStrings();

  // The index of `text`, which is added when new. A `lasting` text outlives
  // the table, which then keeps a view of it instead of a copy. Must not be
  // called when size() is kMaxSize and `text` is new.
  uint32_t Intern(std::string_view text, bool lasting = false);

  size_t size() const { return texts_.size(); }
  std::string_view operator[](size_t index) const { return texts_[index]; }

 private:
  struct Slot {
    uint32_t index_plus_one;  // 0: empty
    uint32_t hash;  // places the slot and filters comparisons
  };

  std::string_view Store(std::string_view text);
  void Grow();

  // A deque grows in blocks, without the moment of a vector's regrowth when
  // the old and the new array are both held.
  std::deque<std::string_view> texts_;
  std::vector<Slot> slots_;  // a power of two in size, at most half full
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // unused tail of the newest block
  size_t free_size_ = 0;
};

}  // namespace xlsx

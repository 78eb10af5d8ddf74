#include "platform/xlsx_shared_strings.h"

#include <cstring>
#include <functional>

namespace xlsx {
namespace {

constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kInitialSlots = 1024;

}  // namespace

SharedStrings::SharedStrings() : slots_(kInitialSlots) {}

uint32_t SharedStrings::Intern(std::string_view text, bool lasting) {
  const uint32_t tag = static_cast<uint32_t>(std::hash<std::string_view>{}(text));
  const size_t mask = slots_.size() - 1;
  size_t i = tag & mask;
  for (; slots_[i].index_plus_one != 0; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.hash == tag && texts_[slot.index_plus_one - 1] == text) {
      return slot.index_plus_one - 1;
    }
  }
  const uint32_t index = static_cast<uint32_t>(texts_.size());
  texts_.push_back(lasting ? text : Store(text));
  slots_[i] = {index + 1, tag};
  if (texts_.size() * 2 > slots_.size()) Grow();
  return index;
}

std::string_view SharedStrings::Store(std::string_view text) {
  if (text.size() > kBlockSize / 4) {
    // Long texts get a block of their own, leaving the current one open.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
    std::memcpy(blocks_.back().get(), text.data(), text.size());
    return {blocks_.back().get(), text.size()};
  }
  if (text.size() > free_size_) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    free_ = blocks_.back().get();
    free_size_ = kBlockSize;
  }
  char* stored = free_;
  if (!text.empty()) std::memcpy(stored, text.data(), text.size());
  free_ += text.size();
  free_size_ -= text.size();
  return {stored, text.size()};
}

void SharedStrings::Grow() {
  std::vector<Slot> slots(slots_.size() * 2);
  const size_t mask = slots.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.index_plus_one == 0) continue;
    size_t i = slot.hash & mask;
    while (slots[i].index_plus_one != 0) i = (i + 1) & mask;
    slots[i] = slot;
  }
  slots_.swap(slots);
}

}  // namespace xlsx

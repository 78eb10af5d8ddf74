#include "platform/xlsx_shared_strings.h"

#include <algorithm>
#include <cstring>

namespace xlsx {
namespace {

constexpr size_t kInitialSlots = 1024;

}  // namespace

// A multiply-and-fold hash over eight bytes at a time: cell texts are short,
// and this costs a few cycles per word where a general-purpose string hash
// costs several times that.
uint32_t SharedStrings::Hash(std::string_view text) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15u;
  const char* p = text.data();
  size_t n = text.size();
  uint64_t h = n * kMul;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  if (n > 0) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = (h ^ word) * kMul;
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93u;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

SharedStrings::SharedStrings() : slots_(kInitialSlots) {}

SharedStrings::Place SharedStrings::Find(std::string_view text, uint32_t tag) const {
  const size_t mask = slots_.size() - 1;
  size_t i = tag & mask;
  for (; slots_[i].index_plus_one != 0; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.hash == tag && (*this)[slot.index_plus_one - 1] == text) {
      return {true, slot.index_plus_one - 1, i, tag};
    }
  }
  return {false, 0, i, tag};
}

uint32_t SharedStrings::Add(const Place& place, std::string_view text, bool lasting) {
  const uint32_t index = static_cast<uint32_t>(size_);
  if (size_ % kChunkTexts == 0) chunks_.emplace_back().reserve(kChunkTexts);
  const std::string_view kept = lasting ? text : copies_.Keep(text);
  if (kept.size() >= kLongSize) long_sizes_.emplace_back(index, kept.size());
  chunks_.back().push_back({kept.data(), static_cast<uint32_t>(std::min<size_t>(kept.size(), kLongSize))});
  ++size_;
  slots_[place.slot] = {index + 1, place.hash};
  // Linear probing stays short up to three quarters full, and a table of
  // millions of texts is the largest thing the writer holds.
  if (size_ * 4 > slots_.size() * 3) Grow();
  return index;
}

size_t SharedStrings::LongSize(size_t index) const {
  const auto at = std::lower_bound(long_sizes_.begin(), long_sizes_.end(),
                                   std::make_pair(index, size_t{0}));
  return at->second;
}

void SharedStrings::Grow() {
  // The new table is built from the texts, not from the old table, so the
  // old one goes first and the two are never held at once.
  const size_t size = slots_.size() * 2;
  HugeVector<Slot>().swap(slots_);
  slots_.resize(size);
  const size_t mask = size - 1;
  for (size_t index = 0; index < size_; ++index) {
    const uint32_t hash = Hash((*this)[index]);
    size_t i = hash & mask;
    while (slots_[i].index_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = {static_cast<uint32_t>(index + 1), hash};
  }
}

}  // namespace xlsx

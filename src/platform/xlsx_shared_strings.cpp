#include "platform/xlsx_shared_strings.h"

#include <algorithm>
#include <cstring>

#include "platform/json.h"

namespace xlsx {
namespace {

constexpr size_t kInitialSlots = 1024;

// An unaligned word of the text at `p`.
template <typename Word>
Word Load(const char* p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// a == b for texts that mostly match and are short, where calling memcmp
// costs more than the comparison. Reads only the texts' own bytes.
bool Same(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (Load<uint64_t>(x + i) != Load<uint64_t>(y + i)) return false;
    }
    return Load<uint64_t>(x + n - 8) == Load<uint64_t>(y + n - 8);
  }
  if (n >= 4) return Load<uint32_t>(x) == Load<uint32_t>(y) && Load<uint32_t>(x + n - 4) == Load<uint32_t>(y + n - 4);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// Non-zero when a byte of `word` that `valid` marks (from the lowest) is
// below 0x20 (subtracting 0x20 sets its top bit) or from 0x80 up. A borrow
// runs upwards only, out of a byte that is below 0x20 itself, so it can mark
// a byte in range only above one that is not.
uint64_t OutsidePrintableAscii(uint64_t word, uint64_t valid) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  return (word | (word - 0x20 * kOnes)) & kHigh & valid;
}

// A multiply-and-fold hash over eight bytes at a time: cell texts are short,
// and this costs a few cycles per word where a general-purpose string hash
// costs several times that. With `Check`, the same pass finds out whether
// every byte is printable ASCII.
template <bool Check>
uint32_t HashText(std::string_view text, bool* printable_ascii) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15u;
  const char* p = text.data();
  size_t n = text.size();
  uint64_t h = n * kMul;
  uint64_t outside = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if constexpr (Check) outside |= OutsidePrintableAscii(word, ~uint64_t{0});
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  if (n > 0) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    if constexpr (Check) outside |= OutsidePrintableAscii(word, (uint64_t{1} << (8 * n)) - 1);
    h = (h ^ word) * kMul;
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93u;
  h ^= h >> 32;
  if constexpr (Check) *printable_ascii = outside == 0;
  return static_cast<uint32_t>(h);
}

}  // namespace

uint32_t SharedStrings::Hash(std::string_view text) { return HashText<false>(text, nullptr); }

uint32_t SharedStrings::Hash(std::string_view text, bool* printable_ascii) {
  return HashText<true>(text, printable_ascii);
}

SharedStrings::SharedStrings() : slots_(kInitialSlots) {}

SharedStrings::Place SharedStrings::Find(std::string_view text, uint32_t tag) const {
  const size_t mask = slots_.size() - 1;
  size_t i = tag & mask;
  for (; slots_[i].index_plus_one != 0; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.hash == tag && Same(TextAt(Record(slot.index_plus_one - 1), slot.index_plus_one - 1), text)) {
      return {true, slot.index_plus_one - 1, i, tag};
    }
  }
  return {false, 0, i, tag};
}

uint32_t SharedStrings::Add(const Place& place, std::string_view text, bool borrowed,
                           std::string_view json_token) {
  const uint32_t index = static_cast<uint32_t>(size_);
  if (size_ % kChunkTexts == 0) chunks_.emplace_back().reserve(kChunkTexts);
  const auto fits = [](std::string_view s) {
    return s.size() < kUnusual && reinterpret_cast<uintptr_t>(s.data()) >> 47 == 0;
  };
  const bool token = !json_token.empty() && !borrowed && fits(json_token);
  const std::string_view kept = token ? json_token : borrowed ? text : copies_.Keep(text);
  const uintptr_t address = reinterpret_cast<uintptr_t>(kept.data());
  const bool usual = fits(kept);
  if (!usual) unusual_.emplace_back(index, kept);
  chunks_.back().push_back(
      {place.hash, static_cast<uint32_t>(address),
       static_cast<uint16_t>((address >> 32) | (token ? kTokenBit : 0)),
       usual ? static_cast<uint16_t>(kept.size()) : kUnusual});
  ++size_;
  slots_[place.slot] = {index + 1, place.hash};
  // Linear probing stays short up to three quarters full, and a table of
  // millions of texts is the largest thing the writer holds.
  if (size_ * 4 > slots_.size() * 3) Grow();
  return index;
}

std::string_view SharedStrings::Decoded(const Text& record) const {
  decoded_.clear();
  json::AppendString(std::string_view(AddressOf(record), record.size), &decoded_);
  return decoded_;
}

std::string_view SharedStrings::Unusual(size_t index) const {
  const auto at = std::partition_point(unusual_.begin(), unusual_.end(),
                                       [&](const auto& entry) { return entry.first < index; });
  return at->second;
}

void SharedStrings::Grow() {
  // The new table is built from the records, not from the old table, so the
  // old one goes first and the two are never held at once.
  const size_t size = slots_.size() * 2;
  HugeVector<Slot>().swap(slots_);
  slots_.resize(size);
  const size_t mask = size - 1;
  // The records are read in order, but each lands in a slot anywhere in the
  // table: the slots of the records a little further on are fetched ahead,
  // so that their misses overlap.
  constexpr size_t kAhead = 16;
  size_t index = 0;
  for (const HugeVector<Text>& chunk : chunks_) {
    const size_t n = chunk.size();
    for (size_t k = 0; k < n; ++k) {
      if (k + kAhead < n) memory::Prefetch(&slots_[chunk[k + kAhead].hash & mask]);
      const uint32_t hash = chunk[k].hash;
      size_t i = hash & mask;
      while (slots_[i].index_plus_one != 0) i = (i + 1) & mask;
      slots_[i] = {static_cast<uint32_t>(++index), hash};
    }
  }
}

}  // namespace xlsx

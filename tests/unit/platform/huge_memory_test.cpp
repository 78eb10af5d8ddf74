#include "platform/huge_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Texts kept early must stay intact while later ones fill the rest of their
// block and start new blocks (one larger than a block).
TEST(TextArenaTest, KeptTextsStayWhereTheyAre) {
  const std::vector<size_t> sizes = {0, 1, 15, 3 << 20, 1, (60 << 20) + 7, 9 << 20, 70 << 20, 2};
  memory::TextArena arena;
  std::vector<std::string> originals;
  std::vector<std::string_view> kept;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string text(sizes[i], '\0');
    for (size_t j = 0; j < text.size(); j += 4093) text[j] = static_cast<char>('a' + i + j % 7);
    kept.push_back(arena.Keep(text));
    originals.push_back(std::move(text));
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_EQ(kept[i].size(), sizes[i]);
    EXPECT_TRUE(kept[i] == originals[i]) << "text " << i;
  }
}

TEST(HugeAllocatorTest, SmallAndLargeVectorsHoldTheirElements) {
  std::vector<uint64_t, memory::HugeAllocator<uint64_t>> v;
  for (uint64_t i = 0; i < (uint64_t{3} << 20) / 8 * 3; ++i) v.push_back(i * 7);
  for (uint64_t i = 0; i < v.size(); i += 1021) ASSERT_EQ(v[i], i * 7);
  v.resize(10);
  v.shrink_to_fit();
  EXPECT_EQ(v[9], 63u);
}

}  // namespace

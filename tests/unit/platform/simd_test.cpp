#include "platform/simd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Bit i set where `pick` holds for byte i: the definition each mask must meet.
template <typename Pick>
simd::Mask Bytewise(const unsigned char* b, Pick pick) {
  simd::Mask m = 0;
  for (unsigned i = 0; i < simd::kWidth; ++i) m |= (pick(b[i]) ? 1u : 0u) << i;
  return m;
}

// Every mask of a block against its byte-by-byte definition, over random
// blocks and bounds that cover the signed/unsigned edges (0x7F/0x80, 0xFF).
TEST(SimdBlockTest, MasksMatchTheirBytewiseDefinition) {
  uint64_t state = 11;
  const auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<unsigned char>(state >> 56);
  };
  const unsigned char kBounds[] = {0x00, 0x01, 0x20, '0', ':', 0x7F, 0x80, 0x81, 0xC0, 0xF5, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    unsigned char b[simd::kWidth];
    for (unsigned i = 0; i < simd::kWidth; ++i) {
      b[i] = round % 2 ? next() : kBounds[next() % sizeof kBounds];
    }
    const simd::Block v = simd::Block::Load(b);
    const unsigned char c = kBounds[round % sizeof kBounds];
    ASSERT_EQ(v.AtLeast(c), Bytewise(b, [&](unsigned char x) { return x >= c; }));
    ASSERT_EQ(v.Below(c), Bytewise(b, [&](unsigned char x) { return x < c; }));
    ASSERT_EQ(v.High(), Bytewise(b, [](unsigned char x) { return x >= 0x80; }));
    ASSERT_EQ(v.EqualAny(static_cast<char>(c)), Bytewise(b, [&](unsigned char x) { return x == c; }));
    ASSERT_EQ(v.EqualAny('"', '\\', '\xFF'),
              Bytewise(b, [](unsigned char x) { return x == '"' || x == '\\' || x == 0xFF; }));
  }
}

TEST(SimdBlockTest, FirstAndBefore) {
  EXPECT_EQ(simd::First(0x8000), 15u);
  EXPECT_EQ(simd::First(~simd::kAll), 16u);
  EXPECT_EQ(simd::Before(0), 0u);
  EXPECT_EQ(simd::Before(16), simd::kAll);
}

}  // namespace

// The sixteen-byte UTF-8 check against the check of one sequence at a time:
// where it passes a text, the text is valid; where the text is not valid, it
// fails; and it fails a valid text only where a lead byte with a narrower
// second-byte range (E0, ED, F0, F4) leaves the text to the exact checks.
// IsValidUtf8, which checks a whole text at once, agrees with the exact check
// everywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/unicode.h"

namespace {


bool ValidBytewise(const std::string& s) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    if (u[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t length = unicode::ValidLength(u + i, s.size() - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The block check over `s` as a scan uses it: whole blocks, then the part
// block that ends the text.
bool ValidByBlocks(const std::string& s) {
  std::string padded = s + std::string(16, '"');
  unsigned carry = 0;
  for (size_t i = 0;; i += 16) {
    const size_t left = s.size() - i;
    const unsigned before = left >= 16 ? 0xFFFF : (1u << left) - 1;
    if (!unicode::CheckUtf8Block(simd::Block::Load(padded.data() + i), before, &carry)) return false;
    if (left <= 16) return left < 16 || carry == 0;
  }
}

TEST(Utf8BlockTest, AgreesWithTheCheckOfEachSequence) {
  // Bytes of every class, ASCII most often, so that valid texts are common.
  const unsigned char kBytes[] = {'a',  ' ',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                  0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                  0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  const std::string kValid[] = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xE0\xA4\x85",
                                "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD", "x"};
  uint64_t state = 7;
  const auto next = [&](uint64_t n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 33) % n;
  };
  int valid_seen = 0;
  int invalid_seen = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string s;
    const size_t length = next(4) == 0 ? next(130) : next(40);
    while (s.size() < length) {
      if (next(4) != 0) {
        s += kValid[next(std::size(kValid))];
      } else {
        s += static_cast<char>(kBytes[next(std::size(kBytes))]);
      }
    }
    const bool valid = ValidBytewise(s);
    const bool passed = ValidByBlocks(s);
    const bool narrow = s.find_first_of("\xE0\xED\xF0\xF4") != std::string::npos;
    ASSERT_TRUE(!passed || valid) << testing::PrintToString(s);
    ASSERT_TRUE(passed || !valid || narrow) << testing::PrintToString(s);
    ASSERT_EQ(unicode::IsValidUtf8(s), valid) << testing::PrintToString(s);
    (valid ? valid_seen : invalid_seen) += 1;
  }
  EXPECT_GT(valid_seen, 10000);
  EXPECT_GT(invalid_seen, 10000);
}


}  // namespace

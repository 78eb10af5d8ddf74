#include "platform/body_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr size_t kChunk = http::BodyBuffer::kChunkSize;

// Bytes that differ from piece to piece, so a misplaced piece shows.
std::string Piece(size_t size, char seed) {
  std::string piece(size, seed);
  for (size_t i = 0; i < size; i += 4093) piece[i] = static_cast<char>(seed + 1 + i % 7);
  return piece;
}

TEST(BodyBufferTest, JoinsThePiecesInOrderWithoutSpareRoomWhenLarge) {
  const struct {
    const char* name;
    size_t expect;               // 0: length not announced
    std::vector<size_t> pieces;  // sizes, in arrival order
    bool exact;                  // the result holds no spare room
  } cases[] = {
      {"empty", 0, {}, false},
      {"small, unannounced", 0, {10, 16384, 3}, false},
      {"announced", 100000, {60000, 40000}, true},
      {"just past the first chunk", 0, {kChunk, 1}, true},
      {"several chunks, uneven pieces", 0, {kChunk - 5, 16384, kChunk + 7}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "stale";
    std::string expected;
    http::BodyBuffer body(&out);
    if (c.expect > 0) body.Expect(c.expect);
    char seed = 'a';
    for (size_t size : c.pieces) {
      const std::string piece = Piece(size, seed++);
      body.Append(piece.data(), piece.size());
      expected += piece;
    }
    EXPECT_EQ(body.size(), expected.size());
    body.Finish();
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
    if (c.exact) {
      EXPECT_EQ(out.capacity(), out.size());
    }
  }
}

TEST(BodyBufferTest, AbandonKeepsOnlyTheStart) {
  std::string out;
  http::BodyBuffer body(&out);
  const std::string first = Piece(kChunk, 'a');
  body.Append(first.data(), first.size());
  body.Append("more", 4);
  body.Abandon();
  EXPECT_TRUE(out == first);
}

}  // namespace

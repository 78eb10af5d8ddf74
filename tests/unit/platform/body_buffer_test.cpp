#include "platform/body_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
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

// Bodies of a run of pages, with a warm buffer beside them: whichever buffer
// each one lands in, ready or not, it holds exactly its own bytes, and a
// buffer made ready is taken only where it has room.
TEST(BodyBufferTest, WarmBuffersHoldExactlyEachBody) {
  memory::WarmBuffer warm;
  const size_t mib = size_t{1} << 20;
  const size_t sizes[] = {2 * mib, 2 * mib + 5, 100, 3 * mib, 2 * mib, 40 * mib, 2 * mib, 2 * mib};
  int taken = 0;
  char seed = 'a';
  for (const size_t size : sizes) {
    SCOPED_TRACE(size);
    // Time for the warming thread to finish, as receiving a page would give.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string out;
    http::BodyBuffer body(&out, &warm);
    body.Expect(size);
    if (out.capacity() >= size + size / 64) ++taken;
    const std::string piece = Piece(size / 3, seed++);
    std::string expected;
    for (size_t at = 0; at < size; at += piece.size()) {
      const size_t part = std::min(piece.size(), size - at);
      body.Append(piece.data(), part);
      expected.append(piece, 0, part);
    }
    body.Finish();
    ASSERT_EQ(out.size(), size);
    EXPECT_TRUE(out == expected);
  }
  // The second large body on, where the one before was large and no larger.
  EXPECT_GE(taken, 2);
}

}  // namespace

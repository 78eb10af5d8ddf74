// Chunks rendered on two threads: received whole, in order, each worker's
// state used by one thread at a time, and early stops and failures end the
// work cleanly. Also run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ordered_chunks.h"

namespace {

std::string ChunkText(size_t chunk) {
  // Sizes vary so that reused buffers shrink and grow.
  return "chunk " + std::to_string(chunk) + std::string(chunk * 37 % 500, '.') + "\n";
}

TEST(OrderedChunksTest, EveryChunkArrivesWholeAndInOrder) {
  for (const size_t count : {size_t{0}, size_t{1}, size_t{2}, chunks::kSlots, chunks::kSlots + 1,
                             size_t{300}}) {
    std::thread::id worker_thread[2];
    std::atomic<bool> shared_worker{false};
    std::vector<int> rendered_by_worker[2];  // each touched by its own worker only
    std::vector<size_t> taken;
    chunks::RenderInOrder(
        count,
        [&](int worker, size_t chunk, std::string* out) {
          EXPECT_TRUE(out->empty());
          // A worker's state is only ever used from one thread.
          if (worker_thread[worker] == std::thread::id()) {
            worker_thread[worker] = std::this_thread::get_id();
          } else if (worker_thread[worker] != std::this_thread::get_id()) {
            shared_worker = true;
          }
          rendered_by_worker[worker].push_back(static_cast<int>(chunk));
          out->append(ChunkText(chunk));
        },
        [&](size_t chunk, std::string_view text) {
          EXPECT_EQ(text, ChunkText(chunk));
          taken.push_back(chunk);
          return true;
        });
    EXPECT_FALSE(shared_worker) << count;
    if (worker_thread[0] != std::thread::id()) {
      EXPECT_EQ(worker_thread[0], std::this_thread::get_id());
    }
    ASSERT_EQ(taken.size(), count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(taken[i], i);
    EXPECT_EQ(rendered_by_worker[0].size() + rendered_by_worker[1].size(), count);
  }
}

TEST(OrderedChunksTest, TakeStopsTheWork) {
  for (const size_t stop_at : {size_t{0}, size_t{1}, size_t{7}}) {
    std::vector<size_t> taken;
    std::atomic<size_t> rendered{0};
    chunks::RenderInOrder(
        100,
        [&](int, size_t chunk, std::string* out) {
          ++rendered;
          *out = ChunkText(chunk);
        },
        [&](size_t chunk, std::string_view) {
          taken.push_back(chunk);
          return chunk != stop_at;
        });
    ASSERT_EQ(taken.size(), stop_at + 1);
    EXPECT_EQ(taken.back(), stop_at);
    // Nothing runs far ahead of what was taken.
    EXPECT_LE(rendered.load(), stop_at + 1 + chunks::kSlots);
  }
}

TEST(OrderedChunksTest, AFailedRenderIsThrownToTheCaller) {
  // Chunks go to whichever thread is free, so a failure may come from either.
  for (const size_t failing : {size_t{0}, size_t{1}, size_t{5}, size_t{60}}) {
    std::vector<size_t> taken;
    EXPECT_THROW(chunks::RenderInOrder(
                     100,
                     [&](int, size_t chunk, std::string* out) {
                       if (chunk == failing) throw std::runtime_error("render");
                       *out = ChunkText(chunk);
                     },
                     [&](size_t chunk, std::string_view) {
                       taken.push_back(chunk);
                       return true;
                     }),
                 std::runtime_error)
        << failing;
    EXPECT_LE(taken.size(), failing) << failing;
  }
}

}  // namespace

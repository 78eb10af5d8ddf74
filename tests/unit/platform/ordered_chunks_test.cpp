// Chunks rendered on two threads, the helper a thread of the work's own or a
// lent one: received whole, in order, each worker's state used by one thread
// at a time, and early stops and failures end the work cleanly. Also run
// under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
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

// A thread that, like a compressor's, runs the lent steps whenever it is
// woken and has nothing else to do.
class ThreadLender : public chunks::Lender {
 public:
  ThreadLender() : thread_([this] { Run(); }) {}
  ~ThreadLender() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void Lend(std::function<bool()> step) override {
    std::lock_guard lock(mutex_);
    EXPECT_FALSE(step_) << "lent twice";
    step_ = std::move(step);
    changed_.notify_all();
  }
  void Wake() override {
    std::lock_guard lock(mutex_);
    ready_ = true;
    changed_.notify_all();
  }
  void EndLoan() override {
    std::unique_lock lock(mutex_);
    ready_ = false;
    changed_.wait(lock, [&] { return !running_; });
    step_ = nullptr;
  }

  std::thread::id id() const { return thread_.get_id(); }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return quit_ || (step_ && ready_); });
      if (quit_) return;
      running_ = true;
      lock.unlock();
      const bool did = step_();
      lock.lock();
      running_ = false;
      ready_ = did;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<bool()> step_;
  bool ready_ = false;
  bool running_ = false;
  bool quit_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

// Each case runs with a helper thread of the work's own and with a lent one.
class OrderedChunksTest : public testing::TestWithParam<bool> {
 protected:
  chunks::Lender* lender() {
    if (GetParam() && !lender_) lender_.emplace();
    return lender_ ? &*lender_ : nullptr;
  }
  std::optional<ThreadLender> lender_;
};

INSTANTIATE_TEST_SUITE_P(Helpers, OrderedChunksTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Lent" : "OwnThread";
                         });

TEST_P(OrderedChunksTest, EveryChunkArrivesWholeAndInOrder) {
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
        },
        lender());
    EXPECT_FALSE(shared_worker) << count;
    if (worker_thread[0] != std::thread::id()) {
      EXPECT_EQ(worker_thread[0], std::this_thread::get_id());
    }
    if (lender_ && worker_thread[1] != std::thread::id()) {
      EXPECT_EQ(worker_thread[1], lender_->id());
    }
    ASSERT_EQ(taken.size(), count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(taken[i], i);
    EXPECT_EQ(rendered_by_worker[0].size() + rendered_by_worker[1].size(), count);
  }
}

TEST_P(OrderedChunksTest, TakeStopsTheWork) {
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
        },
        lender());
    ASSERT_EQ(taken.size(), stop_at + 1);
    EXPECT_EQ(taken.back(), stop_at);
    // Nothing runs far ahead of what was taken.
    EXPECT_LE(rendered.load(), stop_at + 1 + chunks::kSlots);
  }
}

TEST_P(OrderedChunksTest, AFailedRenderIsThrownToTheCaller) {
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
                     },
                     lender()),
                 std::runtime_error)
        << failing;
    EXPECT_LE(taken.size(), failing) << failing;
  }
}

}  // namespace

#include "platform/worker.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/mutex.h"
#include "platform/thread.h"

namespace {

// A pool that takes numbers from a queue until it is stopped.
class Squares {
 public:
  base::Status Start(int threads) {
    for (int i = 0; i < threads; ++i) {
      if (base::Status s = worker_.Start("squares", [this] { Run(); }); !s.ok()) return s;
    }
    return base::Status();
  }
  void Add(int n) {
    {
      base::MutexLock lock(worker_.mutex());
      queue_.push_back(n);
    }
    worker_.Wake();
  }
  // Waits until `count` results are in, and returns their sum.
  int SumOf(size_t count) {
    base::MutexLock lock(worker_.mutex());
    while (done_.size() < count) worker_.Wait();
    int sum = 0;
    for (int d : done_) sum += d;
    return sum;
  }
  base::Worker& worker() { return worker_; }

 private:
  void Run() {
    base::MutexLock lock(worker_.mutex());
    for (;;) {
      while (!worker_.stopping() && queue_.empty()) worker_.Wait();
      if (worker_.stopping()) return;
      const int n = queue_.back();
      queue_.pop_back();
      int square;
      {
        base::MutexUnlock unlocked(worker_.mutex());  // the work, done without the mutex
        square = n * n;
      }
      done_.push_back(square);
      worker_.WakeAll();  // the owner waits on the same wake-ups
    }
  }

  base::Worker worker_;
  std::vector<int> queue_ GUARDED_BY(worker_.mutex());
  std::vector<int> done_ GUARDED_BY(worker_.mutex());
};

// Stop ends every thread of a pool, waiting or not, and reports the first
// failure among them; after a Stop the worker starts again.
TEST(WorkerTest, StopEndsEveryThreadAndTheWorkerStartsAgain) {
  Squares squares;
  base::Thread::FailNextStart("squares");
  ASSERT_TRUE(squares.Start(3).ok());
  for (int n = 1; n <= 4; ++n) squares.Add(n);
  EXPECT_EQ(squares.SumOf(4), 1 + 4 + 9 + 16);
  EXPECT_EQ(squares.worker().running(), 3u);
  EXPECT_EQ(squares.worker().Stop().text(), "out of memory");
  EXPECT_EQ(squares.worker().running(), 0u);
  EXPECT_TRUE(squares.worker().Stop().ok()) << "nothing left to stop";

  ASSERT_TRUE(squares.Start(1).ok());
  squares.Add(5);
  EXPECT_EQ(squares.SumOf(5), 30 + 25);
  EXPECT_TRUE(squares.worker().Stop().ok());
}

}  // namespace

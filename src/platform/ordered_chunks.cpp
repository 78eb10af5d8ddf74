#include "platform/ordered_chunks.h"

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace chunks {
namespace {

// Chunk i is rendered into slot i % kSlots, which is free once chunk
// i - kSlots has been taken. Slots are touched outside the lock only by the
// thread that claimed the chunk (while rendering) or by the caller (while
// taking a ready one), never by both at once.
class Pipeline {
 public:
  Pipeline(size_t count, const RenderSlot& render, const TakeSlot& take, Lender* lender)
      : count_(count), render_(render), take_(take), lender_(lender) {}

  // The caller's thread: takes ready chunks in order, rendering chunks itself
  // whenever the next one to take is not ready.
  void RunCaller() {
    std::unique_lock lock(mutex_);
    while (next_take_ < count_ && !stop_) {
      const size_t slot = next_take_ % kSlots;
      if (ready_[slot]) {
        ready_[slot] = false;
        lock.unlock();
        const bool go_on = take_(next_take_, slot);
        lock.lock();
        ++next_take_;
        if (!go_on) stop_ = true;
        changed_.notify_all();
        // A slot is free: the lent thread may render into it.
        if (lender_ != nullptr && CanClaim()) lender_->Wake();
        continue;
      }
      if (CanClaim()) {
        RenderClaimed(0, lock);
        continue;
      }
      changed_.wait(lock);
    }
    stop_ = true;
    changed_.notify_all();
  }

  // The helper thread: renders chunks until none is left or the work stops.
  void RunHelper() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || next_render_ == count_ || CanClaim(); });
      if (stop_ || next_render_ == count_) return;
      if (!HelperRenders(lock)) return;
    }
  }

  // A lent thread's step: renders one chunk when one may be claimed.
  bool HelpOnce() {
    std::unique_lock lock(mutex_);
    if (stop_ || !CanClaim()) return false;
    HelperRenders(lock);
    return true;
  }

  // Ends the work early: the helper stops after the chunk it is rendering.
  void Stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }

  std::exception_ptr failure() const { return failure_; }

 private:
  bool CanClaim() const { return next_render_ < count_ && next_render_ < next_take_ + kSlots; }

  // Renders the next chunk as worker 1; false when that failed, which stops
  // the work.
  bool HelperRenders(std::unique_lock<std::mutex>& lock) {
    try {
      RenderClaimed(1, lock);
      return true;
    } catch (...) {
      if (!lock.owns_lock()) lock.lock();
      failure_ = std::current_exception();
      stop_ = true;
      changed_.notify_all();
      return false;
    }
  }

  // Renders the next unclaimed chunk with the lock released.
  void RenderClaimed(int worker, std::unique_lock<std::mutex>& lock) {
    const size_t chunk = next_render_++;
    const size_t slot = chunk % kSlots;
    lock.unlock();
    render_(worker, chunk, slot);
    lock.lock();
    ready_[slot] = true;
    changed_.notify_all();
  }

  const size_t count_;
  const RenderSlot& render_;
  const TakeSlot& take_;
  Lender* const lender_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<bool, kSlots> ready_{};  // per slot: its chunk is rendered, not yet taken
  size_t next_render_ = 0;  // the next chunk to claim
  size_t next_take_ = 0;    // the next chunk to hand over
  bool stop_ = false;
  std::exception_ptr failure_;
};

}  // namespace

void RunInOrder(size_t count, const RenderSlot& render, const TakeSlot& take, Lender* lender) {
  if (count == 0) return;
  if (count == 1) {
    render(0, 0, 0);
    take(0, 0);
    return;
  }
  Pipeline pipeline(count, render, take, lender);
  std::thread helper;
  if (lender != nullptr) {
    lender->Lend([&] { return pipeline.HelpOnce(); });
    lender->Wake();
  } else {
    try {
      helper = std::thread([&] { pipeline.RunHelper(); });
    } catch (const std::system_error&) {
      // No thread to be had (a process limit): the caller renders every chunk.
    }
  }
  std::exception_ptr failure;
  try {
    pipeline.RunCaller();
  } catch (...) {
    failure = std::current_exception();
    pipeline.Stop();
  }
  if (helper.joinable()) helper.join();
  if (lender != nullptr) lender->EndLoan();
  if (!failure) failure = pipeline.failure();
  if (failure) std::rethrow_exception(failure);
}

void RenderInOrder(size_t count, const Render& render, const Take& take, Lender* lender) {
  // A slot's string is written on every append while its chunk renders:
  // each slot has cache lines of its own, so that the threads rendering
  // neighbouring chunks do not contend for one.
  struct alignas(64) Text {
    std::string text;
  };
  std::array<Text, kSlots> texts;
  RunInOrder(
      count,
      [&](int worker, size_t chunk, size_t slot) {
        texts[slot].text.clear();
        render(worker, chunk, &texts[slot].text);
      },
      [&](size_t chunk, size_t slot) { return take(chunk, texts[slot].text); }, lender);
}

}  // namespace chunks

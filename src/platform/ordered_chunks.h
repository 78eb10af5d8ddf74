// Output made of numbered chunks that can be rendered independently of each
// other, such as ranges of table rows: the caller's thread and one helper
// thread render them, and the caller's thread receives them in order, so the
// second core keeps rendering while the first writes. The helper is a thread
// of the work's own, or one lent by something that already keeps a thread
// busy beside the caller's, so that the two never take turns on one core.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace chunks {

// Renders chunk `chunk` into `*out`, which is empty and keeps the capacity it
// had from earlier chunks. `worker` is 0 on the caller's thread and 1 on the
// helper, so that each can keep state of its own; two calls with different
// workers run at the same time.
using Render = std::function<void(int worker, size_t chunk, std::string* out)>;

// Receives the text of chunk `chunk`, on the caller's thread, in the order
// 0, 1, 2, ...; false stops the work: no later chunk is received.
using Take = std::function<bool(size_t chunk, std::string_view text)>;

// A thread that renders chunks whenever it has nothing of its own to do.
class Lender {
 public:
  virtual ~Lender() = default;
  // From now until EndLoan, the lender's thread calls `step` when it is idle
  // and has been woken (Wake; Lend alone does not) since `step` last
  // returned false; `step` does a piece of the work and returns true, or
  // returns false when none is ready.
  virtual void Lend(std::function<bool()> step) = 0;
  // There may be a piece ready now.
  virtual void Wake() = 0;
  // Returns once `step` is neither running nor called again.
  virtual void EndLoan() = 0;
};

// At most this many chunks are rendered ahead of the one taken next.
constexpr size_t kSlots = 4;

// The same for output of any kind, kept by the caller in kSlots slots:
// chunk `chunk` is rendered into, and taken from, slot `slot`
// (chunk % kSlots), which no other call touches meanwhile.
using RenderSlot = std::function<void(int worker, size_t chunk, size_t slot)>;
using TakeSlot = std::function<bool(size_t chunk, size_t slot)>;
// With a `lender`, its thread is the helper (worker 1) and no thread is
// started.
void RunInOrder(size_t count, const RenderSlot& render, const TakeSlot& take,
                Lender* lender = nullptr);

// Renders chunks 0..count-1 and hands each to `take` in order, keeping at most
// kSlots rendered chunks in buffers that are reused. Returns when every chunk
// has been taken or `take` has stopped the work, the helper thread finished.
// A single chunk is rendered on the caller's thread alone. An exception thrown
// by `render` on the helper is thrown again here. With a `lender`, as
// RunInOrder.
void RenderInOrder(size_t count, const Render& render, const Take& take,
                   Lender* lender = nullptr);

}  // namespace chunks

/*
 * Routes each count to the record behind one atomic pointer.
 */
#include "platform/run_counts.h"

namespace stats {
namespace {

std::atomic<RunCounts*> counted{nullptr};

}  // namespace

void Count(RunCounts* counts) { counted.store(counts, std::memory_order_release); }

void Add(std::atomic<int64_t> RunCounts::*field, int64_t n) {
  // Pairs with the release store in Count, so the record is seen fully constructed.
  if (RunCounts* counts = counted.load(std::memory_order_acquire)) {
    (counts->*field).fetch_add(n, std::memory_order_relaxed);
  }
}

void PageHandedOn(int64_t rows) {
  Add(&RunCounts::pages);
  Add(&RunCounts::rows, rows);
}

}  // namespace stats

// What one run did, counted where each fact is known: requests at the
// transport, tokens at the token provider, retry lines where they are
// printed, pages and rows where pages are handed on, body bytes where a data
// answer is read, spilled bytes at the spill file. The job owns the record
// and makes it the counted one for its run; with none counted (the default,
// and every unit test) each Add does nothing.
//
// A process-wide pointer rather than a record passed down: the facts are
// known in three layers, under both HTTP clients and their test fakes, and
// the interrupt path reads the counts from another thread while the main
// thread is stopped in the signal handler, so they are lock-free atomics at
// a fixed address anyway.
//
// Thread contract: Add and the fields may be used from any thread; Count is
// called by the owner before the work it counts starts and after it ends.
#pragma once

#include <atomic>
#include <cstdint>

namespace stats {

struct RunCounts {
  std::atomic<int64_t> requests{0};        // HTTP requests libcurl sent, every hop
  std::atomic<int64_t> tokens{0};          // access tokens obtained
  std::atomic<int64_t> retries{0};         // retry lines printed
  std::atomic<int64_t> pages{0};           // pages handed on, the empty last one included
  std::atomic<int64_t> rows{0};            // rows of those pages
  std::atomic<int64_t> bytes_received{0};  // data answers' bodies, after content decoding
  std::atomic<int64_t> spilled_bytes{0};   // bytes appended to the spill file
};
static_assert(std::atomic<int64_t>::is_always_lock_free);

// Makes `counts` (nullptr: none) the record every Add adds to.
void Count(RunCounts* counts);

// Adds `n` to `field` of the counted record, if any.
void Add(std::atomic<int64_t> RunCounts::*field, int64_t n = 1);

// One page of `rows` rows handed on in page order.
void PageHandedOn(int64_t rows);

}  // namespace stats

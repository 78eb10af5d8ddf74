// Tells when a gateway will never end the paging by itself, so the run stops
// instead of requesting pages (and holding rows) without end:
// - a page equal byte for byte to any earlier page: the gateway ignores
//   pageNum, whether it serves one page again and again or goes round a
//   cycle of pages;
// - more rows than twice the largest totalNum reported so far, plus a page,
//   when that total is larger than a page (a smaller one may count only the
//   page's own rows). A table that grows during the run stays well within.
// A gateway that reports no usable total and changes every page cannot be
// told from a huge table: it is left running.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/status.h"
#include "sdk/api.h"
#include "sdk/row_list.h"

namespace sdk {

class PagingGuard {
 public:
  using Digest = uint64_t (*)(std::string_view);

  // `pageSize` is the page size requested (0 or less turns the totalNum rule
  // off). `digest` hashes a page's text; two pages with the same digest are
  // compared byte for byte before one is called a repeat. A page is hashed
  // whole only when a cheap digest of a few samples of it (and its length)
  // matches an earlier page's, and then once: pages of a gateway that keeps
  // paging differ in the samples, so most pages are never hashed whole.
  explicit PagingGuard(int64_t pageSize, Digest digest = DefaultDigest);

  // Checks page `pageNum`, which has rows and is about to become the next
  // page of `rows`, and remembers it. An error ends the paging.
  base::Status Admit(int64_t pageNum, const DataResult& page, const RowList& rows);

  static uint64_t DefaultDigest(std::string_view text);

 private:
  struct Seen {
    size_t index;     // in rows.pages()
    int64_t pageNum;
  };

  // The pages whose samples gave one digest.
  struct Sampled {
    bool matched = false;           // two or more: all are hashed whole
    std::optional<Seen> unhashed;  // the one page, until then
  };

  static uint64_t SampledDigest(std::string_view text);

  int64_t pageSize_;
  Digest digest_;
  int64_t largestTotal_ = 0;
  std::unordered_map<uint64_t, Sampled> sampled_;
  // By whole digest: the pages hashed whole.
  std::unordered_multimap<uint64_t, Seen> hashed_;
};

}  // namespace sdk

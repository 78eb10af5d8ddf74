/*
 * Decides before a page is kept whether the paging still moves forward. Admit samples the page's
 * text, turns to whole digests when samples match, and to a byte comparison when those digests
 * match too; then it weighs the row count against the largest total seen. The maps store positions
 * in rows.pages() instead of text, so each call needs the same RowList, with admitted pages
 * appended in call order.
 */
#include "sdk/paging_guard.h"

#include <functional>
#include <limits>
#include <string>

namespace sdk {

PagingGuard::PagingGuard(int64_t pageSize, Digest digest)
    : pageSize_(pageSize), digest_(digest) {}

uint64_t PagingGuard::DefaultDigest(std::string_view text) {
  return std::hash<std::string_view>()(text);
}

uint64_t PagingGuard::SampledDigest(std::string_view text) {
  constexpr size_t kWindows = 32;
  constexpr size_t kWindow = 64;
  std::string sample = std::to_string(text.size()) + ':';
  if (text.size() <= kWindows * kWindow) {
    sample += text;
  } else {
    for (size_t i = 0; i < kWindows; ++i) {
      // For 10,000 bytes the step is (10000 - 64) / 31 = 320, so the windows start at 0, 320 …
      // 9920 and the last ends at 9984. The extra window after the loop covers the tail that the
      // rounded-down step leaves out.
      sample += text.substr((text.size() - kWindow) / (kWindows - 1) * i, kWindow);
    }
    sample += text.substr(text.size() - kWindow);
  }
  return std::hash<std::string_view>()(sample);
}

base::Status PagingGuard::Admit(int64_t pageNum, const DataResult& page, const RowList& rows) {
  // The data as sent: the white space left of the envelope is not the page's.
  const std::string_view text = DataText(page.Rows.text);
  Sampled& sampled = sampled_[SampledDigest(text)];
  const Seen seen{rows.pages().size(), pageNum};
  // A page whose samples match an earlier page's is hashed whole, and so is
  // that earlier page (each page once); only equal whole digests are compared.
  uint64_t digest = 0;
  if (sampled.unhashed) {
    const Seen earlier = *sampled.unhashed;
    hashed_.emplace(digest_(DataText(rows.pages()[earlier.index].text)), earlier);
    sampled.matched = true;
    sampled.unhashed.reset();
  }
  if (sampled.matched) {
    digest = digest_(text);
    const auto [first, last] = hashed_.equal_range(digest);
    for (auto it = first; it != last; ++it) {
      if (DataText(rows.pages()[it->second.index].text) == text) {
        return base::Status::Error("page " + std::to_string(pageNum) + " repeats page " +
                                   std::to_string(it->second.pageNum) +
                                   " byte for byte: the gateway ignores pageNum, stopping");
      }
    }
  }

  if (page.TotalNum > largestTotal_) largestTotal_ = page.TotalNum;
  const int64_t received = rows.size() + static_cast<int64_t>(page.Rows.rows.size());
  if (pageSize_ > 0 && largestTotal_ > pageSize_) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // The division keeps 2 * total + pageSize from overflowing. With a page size of 100 and a
    // total of 250 the bound is 600, so the 601st row stops the run.
    const int64_t bound =
        largestTotal_ > (kMax - pageSize_) / 2 ? kMax : 2 * largestTotal_ + pageSize_;
    if (received > bound) {
      return base::Status::Error("page " + std::to_string(pageNum) + " brings the rows received to " +
                           std::to_string(received) + ", more than twice the totalNum of " +
                           std::to_string(largestTotal_) +
                           " plus a page: the paging does not end, stopping");
    }
  }

  // Reached once both checks pass, so a refused page is not recorded as seen.
  if (sampled.matched) {
    hashed_.emplace(digest, seen);
  } else {
    sampled.unhashed = seen;
  }
  return base::Status();
}

}  // namespace sdk

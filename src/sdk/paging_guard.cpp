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

base::Status PagingGuard::Admit(int64_t pageNum, const DataResult& page, const RowList& rows) {
  const std::string_view text = page.Rows.text;
  const uint64_t digest = digest_(text);
  const auto [first, last] = seen_.equal_range(digest);
  for (auto it = first; it != last; ++it) {
    if (rows.pages()[it->second.index].text == text) {
      return base::Status::Error("page " + std::to_string(pageNum) + " repeats page " +
                           std::to_string(it->second.pageNum) +
                           " byte for byte: the gateway ignores pageNum, stopping");
    }
  }

  if (page.TotalNum > largestTotal_) largestTotal_ = page.TotalNum;
  const int64_t received = rows.size() + static_cast<int64_t>(page.Rows.rows.size());
  if (pageSize_ > 0 && largestTotal_ > pageSize_) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t bound =
        largestTotal_ > (kMax - pageSize_) / 2 ? kMax : 2 * largestTotal_ + pageSize_;
    if (received > bound) {
      return base::Status::Error("page " + std::to_string(pageNum) + " brings the rows received to " +
                           std::to_string(received) + ", more than twice the totalNum of " +
                           std::to_string(largestTotal_) +
                           " plus a page: the paging does not end, stopping");
    }
  }

  seen_.emplace(digest, Seen{rows.pages().size(), pageNum});
  return base::Status();
}

}  // namespace sdk

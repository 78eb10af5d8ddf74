// Scripted hostile data pages, for testing how the client bounds its work:
// compression bombs, a gateway that goes round in circles, pages that change
// on every request, and one huge page streamed without being held.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace mock {

struct HostilePageOptions {
  int64_t cycle = 0;           // > 0: page K is answered as page ((K-1) mod N) + 1
  bool stamp = false;          // each page's data carries a member that changes every time
  int64_t gzip_bomb = 0;       // > 0: every page is a gzip body inflating to this many bytes
  int64_t zstd_bomb = 0;       // > 0: the same with zstd
  int64_t huge_page = 0;       // > 0: page 1 is a body of exactly this many bytes
  bool huge_page_chunked = false;  // sent without Content-Length
};

// The smallest bomb or huge page, in bytes.
constexpr int64_t kSmallestHostileBody = 4096;

class HostilePages {
 public:
  // Builds the bomb bodies the options ask for (a few MB at most).
  explicit HostilePages(const HostilePageOptions& options);

  // Answers page `page` when the options script it (bombs, the huge page).
  bool Answer(int64_t page, httplib::Response* response) const;
  // The page whose rows page `page` gets.
  int64_t RowsOfPage(int64_t page) const;
  // Appends `,"stamp":N` with a new N on every call, when stamping.
  void AppendStamp(std::string* data);

 private:
  const HostilePageOptions& options_;
  std::string gzip_bomb_, zstd_bomb_;
  std::atomic<int64_t> stamps_{0};
};

}  // namespace mock

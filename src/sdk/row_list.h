// All rows of an interface, held compactly: each page's raw `data` text plus
// the offset and length of every row inside it, and the keys its rows use.
// Rows are re-read from that text when the table is written, so no tree of
// values is ever built.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/huge_memory.h"
#include "platform/warm_buffer.h"
#include "sdk/row_index.h"

namespace sdk {

// One page as received: its `data` text (after white space where the
// envelope's head stood, see OAuth2Client::HttpGet) and the index of its rows.
struct PageRows : RowIndex {
  std::string text;
};

// A page's `data` text as sent, without the spaces HttpGet leaves before it.
inline std::string_view DataText(std::string_view text) {
  const size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// A page as the list keeps it: the text now lives in the list.
struct KeptPage : RowIndex {
  std::string_view text;
};

// Told of every page as soon as the list keeps it.
class PageObserver {
 public:
  virtual ~PageObserver() = default;
  // `page` and the texts it points into stay where they are for as long as
  // the list lives, though the list's vector of pages may move.
  virtual void PageKept(const KeptPage& page) = 0;
};

class RowList {
 public:
  // `observer` (which must outlive the list's appends) is told of each page
  // appended from now on; nullptr for none.
  void Observe(PageObserver* observer) { observer_ = observer; }

  // Keeps the page. A large page keeps the buffer it arrived in, whose memory
  // the HTTP client touched in advance on another thread, so it is neither
  // copied nor faulted in here; a small one is copied into the list's arena,
  // where small texts pack together. Returns the page's text buffer when it
  // is no longer needed (a small page's), for receiving the next page into.
  std::string Append(PageRows page);

  int64_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const std::vector<KeptPage>& pages() const { return pages_; }

 private:
  // Pages of at least this many bytes are kept as they came: as large as
  // the bodies the HTTP client receives into buffers touched in advance.
  static constexpr size_t kKeepWholeBytes = memory::WarmBuffer::kMinSize;

  std::vector<KeptPage> pages_;
  std::unique_ptr<memory::TextArena> arena_ = std::make_unique<memory::TextArena>();
  std::deque<std::string> whole_;  // the texts of pages kept as they came, never moved
  int64_t count_ = 0;
  PageObserver* observer_ = nullptr;
};

}  // namespace sdk

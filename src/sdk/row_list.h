// All rows of an interface, held compactly: each page's raw `data` text plus
// the offset and length of every row inside it, and the keys its rows use.
// Rows are re-read from that text when the table is written, so no tree of
// values is ever built. Pages beyond a memory budget go, text and row spans,
// to a temporary file (platform/spill_file) and are read back through its
// mapping; only their keys and a fixed record per page stay in memory.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/huge_memory.h"
#include "platform/json.h"
#include "platform/spill_file.h"
#include "platform/status.h"
#include "platform/warm_buffer.h"
#include "sdk/row_index.h"
#include "sdk/unlisted_keys.h"

namespace sdk {

// One page as received: its `data` text (after white space where the
// envelope's head stood, see OAuth2Client::Judge) and the index of its rows.
struct PageRows : RowIndex {
  std::string text;
};

// A page's `data` text as sent, without the spaces OAuth2Client::Judge leaves before it.
inline std::string_view DataText(std::string_view text) {
  const size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// A page as the list keeps it: the text, its row spans and its keys now live
// in the list, in memory or (`on_disk`) the text and row spans in the list's
// spill file, mapped.
struct KeptPage {
  std::string_view text;
  std::span<const RowSpan> rows;
  std::span<const std::string> keys;  // every key of the page's object rows, once each
  int64_t bad_row = -1;               // as in RowIndex
  json::Kind bad_kind = json::Kind::kNull;
  bool on_disk = false;
};

// Once a page kept on disk has been read through, its bytes leave the
// process's resident set (they stay readable); a page in memory is left as
// it is.
void ReleaseRead(const KeptPage& page);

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

  // From now on, a page that would take the pages in memory beyond `budget`
  // bytes (their texts and row spans) goes to a spill file instead
  // (platform/spill_file), made for the output `output` at the first such
  // page. `calls` (which must outlive the list) makes the file's writes.
  void SpillBeyond(size_t budget, std::string output,
                   file::FileCalls* calls = &file::SystemCalls());

  // From now on, each page is checked by `unlisted` (which must outlive the
  // list's appends) before it is kept; nullptr for no check.
  void CheckKeys(UnlistedKeys* unlisted) { unlisted_ = unlisted; }

  // Keeps the page. A large page keeps the buffer it arrived in, whose memory
  // the HTTP client touched in advance on another thread, so it is neither
  // copied nor faulted in here; a small one is copied into the list's arena,
  // where small texts pack together; one beyond the budget is written to the
  // spill file. Returns the page's text buffer when it is no longer needed (a
  // small or a spilled page's), for receiving the next page into.
  //
  // A page the spill file could not take, or that fails the key check, is
  // dropped: status() then says why, and the table is incomplete.
  std::string Append(PageRows page);
  // The first spill failure ("spill pages to DIR: reason") or key check
  // failure, or ok.
  const base::Status& status() const { return status_; }

  int64_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const std::vector<KeptPage>& pages() const { return pages_; }

 private:
  // Pages of at least this many bytes are kept as they came: as large as
  // the bodies the HTTP client receives into buffers touched in advance.
  static constexpr size_t kKeepWholeBytes = memory::WarmBuffer::kMinSize;

  // Keeps `page` in memory, or in the spill file when `to_disk`; false when
  // the spill file failed.
  bool Keep(PageRows* page, bool to_disk, KeptPage* kept, std::string* spent);
  bool Spill(const PageRows& page, KeptPage* kept);
  std::span<const std::string> KeysOf(std::vector<std::string> keys);

  std::vector<KeptPage> pages_;
  std::unique_ptr<memory::TextArena> arena_ = std::make_unique<memory::TextArena>();
  std::deque<std::string> whole_;  // the texts of pages kept as they came, never moved
  std::deque<std::vector<RowSpan>> spans_;  // the row spans of the pages in memory
  // Key sets in byte order, one for each run of pages with the same keys
  // (the usual table has one run), so that a page repeats no keys.
  std::deque<std::vector<std::string>> key_sets_;
  int64_t count_ = 0;
  PageObserver* observer_ = nullptr;
  UnlistedKeys* unlisted_ = nullptr;

  size_t budget_ = SIZE_MAX;
  size_t in_memory_ = 0;  // bytes of the pages in memory
  std::string output_;
  file::FileCalls* calls_ = nullptr;
  std::unique_ptr<spill::SpillFile> spill_;
  base::Status status_;
};

}  // namespace sdk

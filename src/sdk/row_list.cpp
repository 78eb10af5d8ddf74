/*
 * Keeps each fetched page in one of three places: a small text is copied into an arena, a large
 * one stays in its own buffer, and a page beyond the memory budget goes to a spill file. Append
 * runs the key check and stores the page, and only then counts, records and announces it. The
 * first failure stays in status_ and turns later appends into no-ops.
 */
#include "sdk/row_list.h"

#include <algorithm>

#include "platform/progress.h"

namespace sdk {

void ReleaseRead(const KeptPage& page) {
  if (!page.on_disk) return;
  spill::SpillFile::Release(page.text);
  spill::SpillFile::Release({reinterpret_cast<const char*>(page.rows.data()), page.rows.size_bytes()});
}

void RowList::SpillBeyond(size_t budget, std::string output, file::FileCalls* calls) {
  budget_ = budget;
  output_ = std::move(output);
  calls_ = calls;
}

std::string RowList::Append(PageRows page) {
  std::string spent;
  if (!status_.ok()) return spent;  // the table is lost already
  if (unlisted_ != nullptr) {
    status_ = unlisted_->Page(page.text, page.rows, page.keys, count_ + 1);
    if (!status_.ok()) return spent;
  }
  page.rows.shrink_to_fit();
  const size_t bytes = page.text.size() + page.rows.size() * sizeof(RowSpan);
  // Once a spill file exists, later pages go there even if they would fit. Comparing with what is
  // left avoids a sum that could overflow under an unlimited budget: with a budget of 100 and 70
  // in memory, a page of 40 exceeds the remaining 30.
  const bool to_disk = spill_ != nullptr || bytes > budget_ - std::min(budget_, in_memory_);
  KeptPage kept;
  if (!Keep(&page, to_disk, &kept, &spent)) return spent;
  if (!to_disk) in_memory_ += bytes;
  count_ += static_cast<int64_t>(kept.rows.size());
  kept.keys = KeysOf(std::move(page.keys));
  kept.bad_row = page.bad_row;
  kept.bad_kind = page.bad_kind;
  pages_.push_back(kept);
  if (observer_ != nullptr) observer_->PageKept(pages_.back());
  return spent;
}

bool RowList::Keep(PageRows* page, bool to_disk, KeptPage* kept, std::string* spent) {
  if (to_disk) {
    if (!Spill(*page, kept)) return false;
    *spent = std::move(page->text);
    spent->clear();
    return true;
  }
  // Growing a deque at its end leaves the earlier elements in place, so spans handed out before
  // stay valid.
  kept->rows = spans_.emplace_back(std::move(page->rows));
  if (page->text.size() < kKeepWholeBytes) {
    kept->text = arena_->Keep(page->text);
    *spent = std::move(page->text);
    spent->clear();
  } else {
    // Trimming copies the text, so it is done only where it frees much.
    if (page->text.capacity() - page->text.size() > page->text.size() / 8) page->text.shrink_to_fit();
    whole_.push_back(std::move(page->text));
    kept->text = whole_.back();
  }
  return true;
}

bool RowList::Spill(const PageRows& page, KeptPage* kept) {
  if (spill_ == nullptr) {
    status_ = spill::SpillFile::Create(output_, calls_, &spill_);
    if (!status_.ok()) return false;
    progress::PagesToDisk();
  }
  const std::string_view pieces[] = {
      page.text,
      {reinterpret_cast<const char*>(page.rows.data()), page.rows.size() * sizeof(RowSpan)}};
  std::string_view placed[2];
  status_ = spill_->Append(pieces, placed);
  if (!status_.ok()) return false;
  kept->text = placed[0];
  kept->rows = {reinterpret_cast<const RowSpan*>(placed[1].data()), page.rows.size()};
  kept->on_disk = true;
  return true;
}

std::span<const std::string> RowList::KeysOf(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());  // a set, in whatever order the page gave it
  // Only the latest set is compared, so pages with key sets A, A, B, A store three.
  if (key_sets_.empty() || key_sets_.back() != keys) key_sets_.push_back(std::move(keys));
  return key_sets_.back();
}

}  // namespace sdk

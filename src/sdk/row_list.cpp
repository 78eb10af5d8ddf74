#include "sdk/row_list.h"

namespace sdk {

std::string RowList::Append(PageRows page) {
  count_ += static_cast<int64_t>(page.rows.size());
  page.rows.shrink_to_fit();
  KeptPage kept;
  std::string spent;
  static_cast<RowIndex&>(kept) = std::move(static_cast<RowIndex&>(page));
  if (page.text.size() < kKeepWholeBytes) {
    kept.text = arena_->Keep(page.text);
    spent = std::move(page.text);
    spent.clear();
  } else {
    // Trimming copies the text, so it is done only where it frees much.
    if (page.text.capacity() - page.text.size() > page.text.size() / 8) page.text.shrink_to_fit();
    whole_.push_back(std::move(page.text));
    kept.text = whole_.back();
  }
  pages_.push_back(std::move(kept));
  if (observer_ != nullptr) observer_->PageKept(pages_.back());
  return spent;
}

}  // namespace sdk

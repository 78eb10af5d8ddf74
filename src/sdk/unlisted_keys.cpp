/*
 * Compares each page's distinct keys with the listed ones and those met before, and reads the rows
 * only when a new key remains. Page then returns an error at the first such key, or records it in
 * met_, which lasts across pages. Pages must therefore come in row order, with Finish last.
 */
#include "sdk/unlisted_keys.h"

#include <algorithm>

#include "platform/json.h"
#include "platform/line_printer.h"
#include "platform/quote.h"

namespace sdk {

UnlistedKeys::UnlistedKeys(std::span<const std::string> columns, bool fail)
    : fail_(fail), listed_(columns.begin(), columns.end()) {}

base::Status UnlistedKeys::Page(std::string_view text, std::span<const RowSpan> rows,
                                std::span<const std::string> keys, int64_t first_row) {
  // Pages of a gateway repeat their keys: the usual page ends here.
  std::unordered_set<std::string_view> fresh;
  // The views in fresh point into `keys`, so they hold only for this call.
  for (const std::string& key : keys) {
    if (!listed_.contains(key) && !met_.contains(key)) fresh.insert(key);
  }
  if (fresh.empty()) return base::Status();
  // Each new key once, at its first row, in the order the rows bring them.
  for (size_t i = 0; i < rows.size() && !fresh.empty(); ++i) {
    const std::string_view row = text.substr(rows[i].offset, rows[i].length);
    if (json::KindOf(row) != json::Kind::kObject) continue;
    for (json::MemberReader m(row); m.Next();) {
      const auto at = fresh.find(m.key());
      if (at == fresh.end()) continue;
      const std::string row_number = std::to_string(first_row + static_cast<int64_t>(i));
      if (fail_) {
        return base::Status::Error("row " + row_number + " has key " + console::Quote(*at) +
                                   ", which is not in columns");
      }
      // Tested before the key is added: the twentieth key finds 19 in met_ and still gets its
      // note.
      if (met_.size() < kMaxNotes) {
        console::Printer().PrintError("gatesync: key " + console::Quote(*at) + " (first in row " +
                            row_number + ") is not in columns; left out\n");
      }
      // Copies the key's text for later pages, and must come before the erase, which invalidates
      // `at`.
      met_.emplace(*at);
      fresh.erase(at);
    }
  }
  return base::Status();
}

// With 23 keys in met_ the line says 3 more.
void UnlistedKeys::Finish() const {
  if (met_.size() <= kMaxNotes) return;
  console::Printer().PrintError("gatesync: and " + std::to_string(met_.size() - kMaxNotes) +
                      " more keys not in columns\n");
}

}  // namespace sdk

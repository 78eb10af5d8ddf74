// Keys of the rows that the configuration's "columns" does not list: a note
// for each ("extra_columns": "ignore"), or the end of the run at the first
// ("fail"). Every page is checked as the row list keeps it, in page order,
// before anything else sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/status.h"
#include "sdk/row_index.h"

namespace sdk {

// One job's check. Pages come one at a time, on the fetching thread.
class UnlistedKeys {
 public:
  // At most this many keys get a note of their own.
  static constexpr size_t kMaxNotes = 20;

  // `columns`: the listed names (which must outlive the check); `fail`: a
  // key not among them ends the run.
  UnlistedKeys(std::span<const std::string> columns, bool fail);

  // Checks one page: its rows at `rows` in `text`, the keys of its object
  // rows `keys` (each once), its first row being row `first_row` of the
  // table (rows counted from 1). For a key not listed and not met before,
  // the first row holding it is found. To fail: the error
  // `row 1201 has key "nickname", which is not in columns`; else, for each of
  // the first kMaxNotes keys, the line
  // `gatesync: key "nickname" (first in row 1201) is not in columns; left out`
  // on standard error.
  base::Status Page(std::string_view text, std::span<const RowSpan> rows,
                    std::span<const std::string> keys, int64_t first_row);

  // After the last page: `gatesync: and N more keys not in columns` when
  // more than kMaxNotes keys were left out.
  void Finish() const;

 private:
  const bool fail_;
  std::unordered_set<std::string_view> listed_;
  std::unordered_set<std::string> met_;  // unlisted keys met so far
};

}  // namespace sdk

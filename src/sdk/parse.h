// Rows to table: the header, each row's cells, and the CSV and XLSX writers.
//
// The header is the byte-sorted union of the keys of all rows, and every row
// gives one cell per header key (the empty text where it lacks the key), so
// every value stands under its own key.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/status.h"
#include "sdk/row_list.h"

namespace sdk {

struct Header {
  std::vector<std::string> keys;                        // byte order
  std::unordered_map<std::string_view, size_t> column;  // key -> index in keys
};

// Checks that every row is an object or null, and collects the header, from
// what the page decoding recorded.
base::Status collectHeader(const RowList& rows, Header* header);

// Places the values of one row (an object or null) under the header keys.
// Rows of a gateway repeat the same keys in the same order, so each member is
// first matched, in the text itself, against the key of the previous row's
// member at the same place; the key is read and the header's table asked only
// when that fails.
class RowFlattener {
 public:
  explicit RowFlattener(const Header& header);
  // The raw JSON text of each column's value, an empty view where the row
  // lacks the key; valid until the next call. A repeated key keeps its
  // later value.
  std::span<const std::string_view> Values(std::string_view row);

 private:
  const Header& header_;
  std::vector<bool> matchable_;  // per column: its key can be matched in the text
  std::vector<std::string_view> values_;
  std::vector<size_t> columns_;  // the column of each member of the previous row
};

// The cell text of one value (raw JSON text from a validated page): strings
// decoded, numbers in their table form, "<nil>" for null, "map[...]" and
// "[...]" for objects and arrays. The empty view (a key the row lacks) has
// the empty text. Appends to `out`; both writers render every cell that
// needs rendering through it.
void formatCellText(std::string_view value, std::string* out);
std::string formatCellText(std::string_view value);

class TableWriteAhead;

// Writes a table in `mode` ("csv" or "xlsx") into `filename` while its pages
// arrive (see table_write_ahead.h); nullptr for any other mode. Hand it to
// the writer of that mode.
std::unique_ptr<TableWriteAhead> writeTableAhead(const std::string& mode,
                                                 const std::string& filename);

// `ahead`, when given, wrote the table as its pages arrived; what it wrote is
// kept where it matches the header, and written again otherwise.
base::Status parseRowsToCSV(const RowList& rows, const std::string& filename,
                            TableWriteAhead* ahead = nullptr);
base::Status parseRowsToXLSX(const RowList& rows, const std::string& filename,
                             TableWriteAhead* ahead = nullptr);

}  // namespace sdk

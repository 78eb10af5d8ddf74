// Rows to table: the header, each row's cells, and the entry points of the
// CSV and XLSX writers (sdk/csv_table, sdk/xlsx_table).
//
// The header is the byte-sorted union of the keys of all rows (or the
// columns the configuration lists, in their order), and every row gives one
// cell per header key (the empty text where it lacks the key), so every
// value stands under its own key; a key the listed header lacks is left out.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "sdk/header.h"
#include "sdk/member_columns.h"
#include "sdk/output_options.h"
#include "sdk/row_list.h"

namespace sdk {

// Checks that every row is an object or null, and collects the header, from
// what the page decoding recorded: `columns` when they are listed, else the
// sorted union of the rows' keys.
base::Status collectHeader(const RowList& rows, Header* header,
                           const std::vector<std::string>& columns = {});

// Places the values of one row (an object or null) under the header keys,
// each member's column found by MemberColumns.
class RowFlattener {
 public:
  explicit RowFlattener(const Header& header);
  // The raw JSON text of each column's value, an empty view where the row
  // lacks the key; valid until the next call. A repeated key keeps its
  // later value.
  std::span<const std::string_view> Values(std::string_view row);

 private:
  MemberColumns members_;
  std::vector<std::string_view> values_;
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
// arrive (see table_write_ahead.h), its cells as `cells` says (a CSV
// compressed as `compression` says), under the listed `columns` when there
// are any; nullptr for any other mode or an empty name. Hand it to the
// writer of that mode, with the same settings.
std::unique_ptr<TableWriteAhead> writeTableAhead(
    const std::string& mode, const std::string& filename, CellValues cells = CellValues::kText,
    file::Compression compression = file::Compression::kNone,
    const std::vector<std::string>& columns = {});

// `ahead`, when given, wrote the table as its pages arrived; what it wrote is
// kept where it matches the header, and written again otherwise. Without
// rows the error is "rows is empty", unless `options.WriteEmptyTable` asks
// for the empty table (WriteEmptyCsvTable, WriteEmptyXlsxTable), which has
// the header's row alone where `options.Columns` lists the columns.
base::Status parseRowsToCSV(const RowList& rows, const std::string& filename,
                            TableWriteAhead* ahead = nullptr,
                            const OutputOptions& options = OutputOptions());
base::Status parseRowsToXLSX(const RowList& rows, const std::string& filename,
                             TableWriteAhead* ahead = nullptr,
                             const OutputOptions& options = OutputOptions());

}  // namespace sdk

/*
 * Turns the collected rows into a CSV or XLSX table file. Both entry points first run the same
 * checks and build the header from what the kept pages recorded, without reading row JSON, then
 * branch to the empty-table writer or the full one. A write-ahead object goes only to the full
 * writer. For rendering, RowFlattener finds the raw value under each column, and formatCellText
 * turns one raw value into cell text.
 */
#include "sdk/parse.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "platform/cell_text.h"
#include "platform/json.h"
#include "platform/xlsx.h"
#include "sdk/csv_table.h"
#include "sdk/table_write_ahead.h"
#include "sdk/xlsx_table.h"

namespace sdk {

namespace {

base::Status NotAnObject(json::Kind kind) {
  return base::Status::Error(std::string("json: cannot unmarshal ") + json::KindName(kind) +
                       " into a string-keyed object");
}

}  // namespace

base::Status collectHeader(const RowList& rows, Header* header,
                           const std::vector<std::string>& columns) {
  // Holds views into key text kept elsewhere, so `rows` must stay unchanged until the keys are
  // copied into strings below.
  std::unordered_set<std::string_view> keys;
  for (const KeptPage& page : rows.pages()) {
    // Checked even when columns are listed and no keys are gathered; the first bad page in page
    // order decides the error.
    if (page.bad_row >= 0) return NotAnObject(page.bad_kind);
    if (columns.empty()) keys.insert(page.keys.begin(), page.keys.end());
  }
  BuildTableHeader(columns, std::vector<std::string>(keys.begin(), keys.end()), header);
  return base::Status();
}

RowFlattener::RowFlattener(const Header& header)
    : members_(header), values_(header.keys.size()) {}

std::span<const std::string_view> RowFlattener::Values(std::string_view row) {
  // The buffer is reused between rows: without this, a key missing here would show an earlier
  // row's value.
  std::fill(values_.begin(), values_.end(), std::string_view());
  if (json::KindOf(row) != json::Kind::kObject) return values_;  // null: all cells empty
  json::MemberReader m(row);
  members_.StartRow();
  for (size_t column; members_.Next(&m, &column);) {
    // The view points into `row`, so the row's text must outlive its use. The value is measured,
    // then skipped to reach the next member.
    const std::string_view value(m.rest().data(), json::ValueLength(m.rest()));
    m.Skip(value.size());
    values_[column] = value;
  }
  return values_;
}

void formatCellText(std::string_view value, std::string* out) {
  // A JSON empty string is not empty here: its raw text is two quote characters, so it goes
  // through AppendValue.
  if (!value.empty()) cell_text::AppendValue(value, out);
}

std::string formatCellText(std::string_view value) {
  std::string out;
  formatCellText(value, &out);
  return out;
}

std::unique_ptr<TableWriteAhead> writeTableAhead(const std::string& mode,
                                                 const std::string& filename, CellValues cells,
                                                 file::Compression compression,
                                                 const std::vector<std::string>& columns) {
  if (filename.empty()) return nullptr;  // the table writer reports it
  if (mode == "csv") {
    return std::make_unique<TableWriteAhead>(std::make_unique<CsvTable>(filename, cells, compression),
                                             columns);
  }
  if (mode == "xlsx") {
    return std::make_unique<TableWriteAhead>(std::make_unique<XlsxTable>(filename, cells), columns);
  }
  return nullptr;
}

namespace {

// The checks both writers make, in the order the user meets them, then the
// header. `*empty`: there are no rows, and the empty table is to be written.
base::Status CheckedHeader(const RowList& rows, const std::string& filename,
                           const OutputOptions& options, Header* header, bool* empty) {
  *empty = rows.empty() && options.WriteEmptyTable;
  // Comes before the file name check, so with both missing the user sees this error.
  if (rows.empty() && !*empty) return base::Status::Error("rows is empty");
  if (filename.empty()) return base::Status::Error("filename is empty");
  // Without rows there are no pages to gather keys from, so the header comes from the listed
  // columns alone.
  return collectHeader(rows, header, options.Columns);
}

}  // namespace

base::Status parseRowsToCSV(const RowList& rows, const std::string& filename,
                            TableWriteAhead* ahead, const OutputOptions& options) {
  Header header;
  bool empty = false;
  if (base::Status s = CheckedHeader(rows, filename, options, &header, &empty); !s.ok()) return s;
  if (empty) return WriteEmptyCsvTable(filename, header, options.Compression);
  return WriteCsvTable(rows, header, filename, ahead, options.Cells, options.Compression);
}

base::Status parseRowsToXLSX(const RowList& rows, const std::string& filename,
                             TableWriteAhead* ahead, const OutputOptions& options) {
  Header header;
  bool empty = false;
  if (base::Status s = CheckedHeader(rows, filename, options, &header, &empty); !s.ok()) return s;
  if (empty) return WriteEmptyXlsxTable(filename, header);
  // The header takes one sheet row, so at most kMaxRows - 1 data rows fit.
  const int64_t sheetRows = rows.size() + 1;
  if (sheetRows > xlsx::kMaxRows) {
    return base::Status::Error("too many rows for a worksheet: " + std::to_string(sheetRows) +
                         " (the header included), the limit is " +
                         std::to_string(xlsx::kMaxRows));
  }
  if (static_cast<int64_t>(header.keys.size()) > xlsx::kMaxColumns) {
    return base::Status::Error("too many columns for a worksheet: " +
                         std::to_string(header.keys.size()) + ", the limit is " +
                         std::to_string(xlsx::kMaxColumns));
  }
  return WriteXlsxTable(rows, header, filename, ahead, options.Cells);
}

}  // namespace sdk

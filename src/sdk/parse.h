// Rows to table: the header, each row's cells, and the CSV and XLSX writers.
//
// The header is the byte-sorted union of the keys of all rows, and every row
// gives one cell per header key (the empty text where it lacks the key), so
// every value stands under its own key.
#pragma once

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

// Checks that every row is an object or null, and collects the header.
Status collectHeader(const RowList& rows, Header* header);

// The cell texts of one row (an object or null), one per header key.
void flattenRow(std::string_view row, const Header& header, std::vector<std::string>* cells);

// The cell text of one JSON value.
std::string formatCellText(std::string_view value);

Status parseRowsToCSV(const RowList& rows, const std::string& filename);
Status parseRowsToXLSX(const RowList& rows, const std::string& filename);

}  // namespace sdk

// The CSV record of a row made the straightforward way, value by value: the
// reference the row renderer is held to.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cell_text.h"
#include "platform/csv.h"
#include "platform/json.h"
#include "sdk/header.h"
#include "sdk/parse.h"

// A header of `keys`, in the order given.
inline sdk::Header MakeHeader(std::vector<std::string> keys) {
  sdk::Header header;
  header.keys = std::move(keys);
  for (size_t i = 0; i < header.keys.size(); ++i) header.column.emplace(header.keys[i], i);
  return header;
}

// The record of `row` (an object or null): each value's cell text
// (formatCellText, or cell_text::AppendJsonValue for CellValues::kJson),
// quoted where the CSV rules say, under `header`; with CellValues::kJson the
// empty string is the quoted empty field.
inline std::string ReferenceCsvRecord(const sdk::Header& header, std::string_view row,
                                      sdk::CellValues cells = sdk::CellValues::kText) {
  sdk::RowFlattener flattener(header);
  const std::span<const std::string_view> values = flattener.Values(row);
  std::string out;
  for (size_t column = 0; column < values.size(); ++column) {
    if (column > 0) out.push_back(',');
    if (values[column].empty()) continue;
    std::string text;
    if (cells == sdk::CellValues::kJson) {
      cell_text::AppendJsonValue(values[column], &text);
      if (text.empty() && json::KindOf(values[column]) == json::Kind::kString) {
        out += "\"\"";  // the empty string, told from null
        continue;
      }
    } else {
      sdk::formatCellText(values[column], &text);
    }
    csv::AppendField(text, &out);
  }
  csv::EndRecord(values.size(), 0, &out);
  return out;
}

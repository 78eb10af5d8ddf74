#include "sdk/xlsx_table.h"

#include "platform/cell_text.h"
#include "platform/json.h"

namespace sdk {

namespace {

// A string's cell: its text in the page where it has no escapes, else its token.
void AddString(std::string_view value, xlsx::RowBatch* batch) {
  if (value.find('\\') == std::string_view::npos) {
    batch->AddText(value.substr(1, value.size() - 2), true);
  } else {
    batch->AddJsonString(value);
  }
}

}  // namespace

base::Status XlsxTable::Open(const Header& header) {
  if (base::Status s = xlsx::WorkbookWriter::Create(filename_, &book_); !s.ok()) return s;
  return AddHeader(header);
}

base::Status XlsxTable::OpenReplacement(const Header& header) {
  if (base::Status s = xlsx::WorkbookWriter::CreateReplacement(filename_, &book_); !s.ok()) {
    return s;
  }
  return AddHeader(header);
}

base::Status XlsxTable::AddHeader(const Header& header) {
  flattener_.emplace(header);
  if (header.keys.empty()) return base::Status();
  return book_->AddRow(1, header.keys);
}

base::Status XlsxTable::Append(std::string_view text, std::span<const RowSpan> rows,
                               bool on_disk) {
  // A string without escapes points into the page text, which outlives the
  // workbook; so does an escaped string's token, decoded again when the
  // shared strings are written.
  batch_.Clear();
  batch_.SetBorrowedOnDisk(on_disk);
  for (const RowSpan& span : rows) {
    batch_.BeginRow(next_row_++);
    const std::span<const std::string_view> values =
        flattener_->Values(text.substr(span.offset, span.length));
    if (cells_ == CellValues::kJson) {
      AddJsonCells(values);
      continue;
    }
    for (const std::string_view value : values) {
      const json::Kind kind = json::KindOf(value);
      if (kind == json::Kind::kString) {
        AddString(value, &batch_);
        continue;
      }
      // Most numbers read as they are written ("42", "0.5"): the literal in
      // the page is their cell text.
      if (kind == json::Kind::kNumber && cell_text::IsVerbatimNumber(value)) {
        batch_.AddText(value, true);
        continue;
      }
      // So are "true" and "false", and numbers found out only by rendering.
      batch_.AddRendered(value, [&](std::string* out) { formatCellText(value, out); });
    }
  }
  return book_->AddRows(batch_);
}

void XlsxTable::AddJsonCells(std::span<const std::string_view> values) {
  for (const std::string_view value : values) {
    switch (json::KindOf(value)) {
      case json::Kind::kString:
        AddString(value, &batch_);
        break;
      case json::Kind::kNumber:
        // A number a spreadsheet cannot hold as written stays its literal's text.
        if (cell_text::IsSpreadsheetNumber(value)) {
          batch_.AddNumber(value);
        } else {
          batch_.AddText(value, true);
        }
        break;
      case json::Kind::kBool:
        batch_.AddBool(value[0] == 't');
        break;
      case json::Kind::kNull:  // and a key the row lacks
        batch_.AddNone();
        break;
      case json::Kind::kArray:
      case json::Kind::kObject:
        batch_.AddRendered(value, [&](std::string* out) { cell_text::AppendCompactJson(value, out); });
        break;
    }
  }
}

base::Status WriteXlsxTable(const RowList& rows, const Header& header,
                            const std::string& filename, TableWriteAhead* ahead,
                            CellValues cells) {
  std::unique_ptr<XlsxTable> table;
  base::Status s = WriteTableRows(rows, header, filename, ahead, cells, &table);
  if (s.ok()) s = table->Finish();
  if (!s.ok()) return WorkbookError(filename, s);
  return s;
}

base::Status WorkbookError(const std::string& filename, const base::Status& cause) {
  return base::Status::Error("File.Save(" + filename + "): " + cause.text());
}

base::Status WriteEmptyXlsxTable(const std::string& filename, const Header& header) {
  XlsxTable table(filename);
  base::Status s = table.Open(header);
  if (s.ok()) s = table.Finish();
  if (!s.ok()) return WorkbookError(filename, s);
  return s;
}

}  // namespace sdk

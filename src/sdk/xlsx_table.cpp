#include "sdk/xlsx_table.h"

#include "platform/cell_text.h"
#include "platform/json.h"

namespace sdk {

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

base::Status XlsxTable::Append(std::string_view text, std::span<const RowSpan> rows) {
  // A string without escapes points into the page text, which outlives the
  // workbook; so does an escaped string's token, decoded again when the
  // shared strings are written.
  batch_.Clear();
  for (const RowSpan& span : rows) {
    batch_.BeginRow(next_row_++);
    for (const std::string_view value : flattener_->Values(text.substr(span.offset, span.length))) {
      const json::Kind kind = json::KindOf(value);
      if (kind == json::Kind::kString) {
        if (value.find('\\') == std::string_view::npos) {
          batch_.AddText(value.substr(1, value.size() - 2), true);
        } else {
          batch_.AddJsonString(value);
        }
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

base::Status WriteXlsxTable(const RowList& rows, const Header& header,
                            const std::string& filename, TableWriteAhead* ahead) {
  std::unique_ptr<XlsxTable> table;
  base::Status s = WriteTableRows(rows, header, filename, ahead, &table);
  if (s.ok()) s = table->Finish();
  if (!s.ok()) return base::Status::Error("File.Save(" + filename + "): " + s.text());
  return s;
}

}  // namespace sdk

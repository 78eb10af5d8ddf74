#include "sdk/parse.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "platform/csv.h"
#include "platform/json.h"
#include "platform/output_file.h"
#include "platform/progress.h"
#include "platform/text.h"
#include "platform/xlsx.h"

namespace sdk {

namespace {

constexpr size_t kCsvBufferSize = 4096;

Status NotAnObject(json::Kind kind) {
  return Status::Error(std::string("json: cannot unmarshal ") + json::KindName(kind) +
                       " into a string-keyed object");
}

// Checks shared by both writers, in the order the user meets them.
Status CheckArguments(const RowList& rows, const std::string& filename) {
  if (rows.empty()) return Status::Error("rows is empty");
  if (filename.empty()) return Status::Error("filename is empty");
  return Status();
}

}  // namespace

Status collectHeader(const RowList& rows, Header* header) {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> keys;
  Status status;
  rows.ForEach([&](std::string_view row) {
    if (!status.ok()) return;
    const json::Kind kind = json::KindOf(row);
    if (kind == json::Kind::kNull) return;
    if (kind != json::Kind::kObject) {
      status = NotAnObject(kind);
      return;
    }
    for (json::MemberReader m(row); m.Next();) {
      if (keys.find(m.key()) == keys.end()) keys.emplace(m.key());
    }
  });
  if (!status.ok()) return status;
  header->keys.assign(keys.begin(), keys.end());
  std::sort(header->keys.begin(), header->keys.end());  // unsigned byte order
  header->column.clear();
  for (size_t i = 0; i < header->keys.size(); ++i) header->column.emplace(header->keys[i], i);
  return Status();
}

void flattenRow(std::string_view row, const Header& header, std::vector<std::string>* cells) {
  cells->resize(header.keys.size());
  for (std::string& cell : *cells) cell.clear();
  if (json::KindOf(row) != json::Kind::kObject) return;  // null: all cells empty
  for (json::MemberReader m(row); m.Next();) {
    std::string& cell = (*cells)[header.column.at(m.key())];
    cell.clear();  // a repeated key keeps its later value
    text::AppendValue(m.value(), &cell);
  }
}

std::string formatCellText(std::string_view value) {
  std::string out;
  text::AppendValue(value, &out);
  return out;
}

Status parseRowsToCSV(const RowList& rows, const std::string& filename) {
  if (Status s = CheckArguments(rows, filename); !s.ok()) return s;
  Header header;
  if (Status s = collectHeader(rows, &header); !s.ok()) return s;

  std::unique_ptr<OutputFile> file;
  if (Status s = OutputFile::Open(filename, kCsvBufferSize, &file); !s.ok()) return s;
  std::string line;
  csv::AppendRecord(header.keys, &line);
  Status status = file->Write(line);
  std::vector<std::string> cells;
  rows.ForEach([&](std::string_view row) {
    if (!status.ok()) return;
    flattenRow(row, header, &cells);
    line.clear();
    csv::AppendRecord(cells, &line);
    status = file->Write(line);
    progress::RowWritten();
  });
  Status closed = file->Close();
  return status.ok() ? closed : status;
}

Status parseRowsToXLSX(const RowList& rows, const std::string& filename) {
  if (Status s = CheckArguments(rows, filename); !s.ok()) return s;
  Header header;
  if (Status s = collectHeader(rows, &header); !s.ok()) return s;
  const int64_t sheetRows = rows.size() + 1;
  if (sheetRows > xlsx::kMaxRows) {
    return Status::Error("too many rows for a worksheet: " + std::to_string(sheetRows) +
                         " (the header included), the limit is " +
                         std::to_string(xlsx::kMaxRows));
  }
  if (static_cast<int64_t>(header.keys.size()) > xlsx::kMaxColumns) {
    return Status::Error("too many columns for a worksheet: " +
                         std::to_string(header.keys.size()) + ", the limit is " +
                         std::to_string(xlsx::kMaxColumns));
  }

  const auto saveError = [&](const Status& s) {
    return Status::Error("File.Save(" + filename + "): " + s.text());
  };
  std::unique_ptr<xlsx::WorkbookWriter> book;
  if (Status s = xlsx::WorkbookWriter::Create(filename, &book); !s.ok()) return saveError(s);
  // Without any key there are no cells, and rows without cells are not written.
  Status status;
  if (!header.keys.empty()) {
    status = book->AddRow(1, header.keys);
    int64_t rowNumber = 1;
    std::vector<std::string> cells;
    rows.ForEach([&](std::string_view row) {
      ++rowNumber;
      if (!status.ok()) return;
      flattenRow(row, header, &cells);
      status = book->AddRow(rowNumber, cells);
      progress::RowWritten();
    });
  }
  if (!status.ok()) return saveError(status);
  if (Status s = book->Finish(); !s.ok()) return saveError(s);
  return Status();
}

}  // namespace sdk

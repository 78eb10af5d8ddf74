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

constexpr size_t kCsvChunkSize = 1 << 20;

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
  std::unordered_set<std::string_view> keys;
  for (const KeptPage& page : rows.pages()) {
    if (page.bad_row >= 0) return NotAnObject(page.bad_kind);
    keys.insert(page.keys.begin(), page.keys.end());
  }
  header->keys.assign(keys.begin(), keys.end());
  std::sort(header->keys.begin(), header->keys.end());  // unsigned byte order
  header->column.clear();
  for (size_t i = 0; i < header->keys.size(); ++i) header->column.emplace(header->keys[i], i);
  return Status();
}

RowFlattener::RowFlattener(const Header& header)
    : header_(header), values_(header.keys.size()) {}

std::span<const std::string_view> RowFlattener::Values(std::string_view row) {
  std::fill(values_.begin(), values_.end(), std::string_view());
  if (json::KindOf(row) != json::Kind::kObject) return values_;  // null: all cells empty
  size_t position = 0;
  for (json::MemberReader m(row); m.Next(); ++position) {
    size_t column;
    if (position < columns_.size() && header_.keys[columns_[position]] == m.key()) {
      column = columns_[position];
    } else {
      column = header_.column.at(m.key());
      if (position < columns_.size()) {
        columns_[position] = column;
      } else {
        columns_.push_back(column);
      }
    }
    values_[column] = m.value();
  }
  return values_;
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
  if (Status s = OutputFile::Open(filename, kCsvChunkSize, &file); !s.ok()) return s;
  // Records are rendered straight into one large chunk, which goes to the
  // file whole once it is full.
  std::string out;
  out.reserve(kCsvChunkSize + kCsvChunkSize / 8);
  csv::AppendRecord(header.keys, &out);
  RowFlattener flattener(header);
  std::string quoted;
  Status status;
  rows.ForEach([&](std::string_view row) {
    if (!status.ok()) return;
    const std::span<const std::string_view> values = flattener.Values(row);
    const size_t recordStart = out.size();
    for (size_t column = 0; column < values.size(); ++column) {
      if (column > 0) out.push_back(',');
      const std::string_view value = values[column];
      if (value.empty()) continue;
      const json::Kind kind = json::KindOf(value);
      if (kind == json::Kind::kString && value.size() >= 2) {
        const std::string_view raw = value.substr(1, value.size() - 2);
        if (csv::IsPlainField(raw)) {
          out.append(raw);
          continue;
        }
      }
      const size_t at = out.size();
      text::AppendValue(value, &out);
      // Numbers, booleans and <nil> never hold a byte that needs quotes.
      if (kind != json::Kind::kString && kind != json::Kind::kArray &&
          kind != json::Kind::kObject) {
        continue;
      }
      const std::string_view field(out.data() + at, out.size() - at);
      if (csv::NeedsQuotes(field)) {
        quoted.assign(field);
        out.resize(at);
        csv::AppendField(quoted, &out);
      }
    }
    csv::EndRecord(values.size(), recordStart, &out);
    if (out.size() >= kCsvChunkSize) {
      status = file->Write(out);
      out.clear();
    }
    progress::RowWritten();
  });
  if (status.ok()) status = file->Write(out);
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
    RowFlattener flattener(header);
    std::vector<std::string> texts(header.keys.size());
    std::vector<xlsx::WorkbookWriter::Cell> cells(header.keys.size());
    rows.ForEach([&](std::string_view row) {
      ++rowNumber;
      if (!status.ok()) return;
      const std::span<const std::string_view> values = flattener.Values(row);
      for (size_t column = 0; column < values.size(); ++column) {
        const std::string_view value = values[column];
        // A string without escapes is its own cell text, and the page text
        // it stands in outlives the workbook: the table can point into it.
        if (json::KindOf(value) == json::Kind::kString && value.size() >= 2 &&
            value.find('\\') == std::string_view::npos) {
          cells[column] = {value.substr(1, value.size() - 2), true};
          continue;
        }
        texts[column].clear();
        if (!value.empty()) text::AppendValue(value, &texts[column]);
        // Most numbers read as they are written ("42", "0.5"): the page text
        // serves as well then.
        if (texts[column] == value) {
          cells[column] = {value, true};
          continue;
        }
        cells[column] = {texts[column], false};
      }
      status = book->AddRow(rowNumber, std::span<const xlsx::WorkbookWriter::Cell>(cells));
      progress::RowWritten();
    });
  }
  if (!status.ok()) return saveError(status);
  if (Status s = book->Finish(); !s.ok()) return saveError(s);
  return Status();
}

}  // namespace sdk

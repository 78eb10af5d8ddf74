#include "platform/xlsx.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/prefetch.h"
#include "platform/xlsx_compressor.h"
#include "platform/xlsx_parts.h"
#include "platform/xlsx_row_batch.h"
#include "platform/xlsx_shared_strings.h"
#include "platform/xlsx_text.h"
#include "platform/xlsx_zip.h"

namespace xlsx {
namespace {

// Entry bytes are collected up to about this size before they are handed to
// the compressor.
constexpr size_t kBatchSize = 256 * 1024;

}  // namespace

struct WorkbookWriter::Impl {
  std::unique_ptr<ZipPackage> zip;
  std::unique_ptr<Compressor> compressor;  // after `zip`, so it stops first
  SharedStrings strings;
  uint64_t cell_count = 0;
  int64_t last_row = 0;
  bool finished = false;
  base::Status failure;  // the first failure, returned by every later call
  std::string xml;      // bytes of the open entry not yet compressed
  std::string scratch;  // a sanitized cell text
  // The open row: its number's digits and the column of its next cell.
  char row_digits[24] = {};  // room to copy 16 bytes whatever the number's length
  size_t row_digits_size = 0;
  size_t column = 0;
  // `<c r="A`, `<c r="B`, …, as far as rows reach, each in a block of 16 bytes.
  struct CellOpening {
    char text[16];
    size_t size;
  };
  std::vector<CellOpening> cell_openings;

  base::Status Keep(base::Status s) {
    if (!s.ok() && failure.ok()) failure = s;
    return s;
  }

  // Hands the batch to the compressor.
  base::Status FlushXml() { return compressor->Submit(&xml); }

  // Writes what the compressor still holds, then ends the open entry.
  base::Status EndEntry() { return compressor->EndEntry(); }

  base::Status WritePart(const char* path, std::string_view content) {
    base::Status s = zip->BeginEntry(path);
    if (s.ok()) s = zip->Write(content);
    if (s.ok()) s = zip->EndEntry();
    return s;
  }

  base::Status AddRow(int64_t row_number, std::span<const std::string> cells);
  base::Status AddRows(const RowBatch& batch);
  // Checks that row `row_number` with `cells` cells may follow, and takes it
  // as the last row.
  base::Status CheckRow(int64_t row_number, size_t cells);
  // Writes the rows of `batch`, which are checked already.
  base::Status WriteBatch(const RowBatch& batch);
  void OpenRowXml(int64_t number);
  // `<c r="` and the letters of `column` (from 0), spelled once per column.
  const CellOpening& OpeningOf(size_t column);
  // Finds or adds the text and appends its cell. `borrowed` and `json_token`
  // as for SharedStrings::Add; `validated`: the text needs no sanitizing.
  base::Status WriteCell(std::string_view text, uint32_t hash, bool borrowed,
                         std::string_view json_token, bool validated);
  // Appends a cell holding its own value: a number's literal or a boolean's
  // "1"/"0", or for kNone only moves to the next column.
  base::Status WriteValueCell(RowBatch::Type type, std::string_view value);
  // Closes the open row, which holds `texts` shared-string cells.
  void CloseRowXml(size_t texts);
  base::Status WriteSharedStrings();
};

void WorkbookWriter::Impl::OpenRowXml(int64_t number) {
  row_digits_size = static_cast<size_t>(
      std::to_chars(row_digits, row_digits + sizeof row_digits, number).ptr - row_digits);
  xml += "<row r=\"";
  xml.append(row_digits, row_digits_size);
  xml += "\">";
  column = 0;
}

const WorkbookWriter::Impl::CellOpening& WorkbookWriter::Impl::OpeningOf(size_t column) {
  while (cell_openings.size() <= column) {
    std::string text = "<c r=\"";
    AppendColumnName(static_cast<int64_t>(cell_openings.size()), &text);  // at most "XFD"
    CellOpening& opening = cell_openings.emplace_back();
    std::memcpy(opening.text, text.data(), text.size());
    opening.size = text.size();
  }
  return cell_openings[column];
}

void WorkbookWriter::Impl::CloseRowXml(size_t texts) {
  xml += "</row>";
  cell_count += texts;
}

base::Status WorkbookWriter::Impl::WriteValueCell(RowBatch::Type type, std::string_view value) {
  const CellOpening& opening = OpeningOf(column++);
  if (type == RowBatch::Type::kNone) return base::Status();
  xml.append(opening.text, opening.size);
  xml.append(row_digits, row_digits_size);
  xml += type == RowBatch::Type::kBool ? "\" t=\"b\"><v>" : "\"><v>";
  xml += value;
  xml += "</v></c>";
  if (xml.size() >= kBatchSize) return FlushXml();
  return base::Status();
}

base::Status WorkbookWriter::Impl::WriteCell(std::string_view text, uint32_t hash, bool borrowed,
                                             std::string_view json_token, bool validated) {
  // Every text in the table is already sanitized, so a text found unchanged
  // needs no check; only a new one is sanitized before it is added.
  SharedStrings::Place place = strings.Find(text, hash);
  if (!place.found) {
    const std::string_view stored = validated ? text : SanitizeText(text, &scratch);
    const bool unchanged = stored.data() == text.data();
    if (!unchanged) place = strings.Find(stored);
    if (!place.found) {
      if (strings.size() == SharedStrings::kMaxSize) {
        return base::Status::Error("xlsx: more distinct texts than the shared-string table numbers");
      }
      place.index = strings.Add(place, stored, borrowed && unchanged,
                                unchanged ? json_token : std::string_view());
    }
  }
  const uint32_t index = place.index;
  // Every cell carries its reference ("B7"): the format makes it optional,
  // but several readers lose cells without it.
  // The cell is put together on the stack and appended at once; its parts are
  // copied as blocks of a fixed size, which compile to a few moves, and the
  // end of each is where the next begins.
  constexpr std::string_view kType = "\" t=\"s\"><v>";
  constexpr std::string_view kClose = "</v></c>";
  char cell[64];  // the blocks reach byte 45 at most
  const CellOpening& opening = OpeningOf(column++);
  char* w = cell;
  std::memcpy(w, opening.text, 16);
  w += opening.size;
  std::memcpy(w, row_digits, 16);
  w += row_digits_size;
  std::memcpy(w, kType.data(), kType.size());
  w = std::to_chars(w + kType.size(), w + kType.size() + 10, index).ptr;
  std::memcpy(w, kClose.data(), kClose.size());
  w += kClose.size();
  xml.append(cell, static_cast<size_t>(w - cell));
  if (xml.size() >= kBatchSize) return FlushXml();
  return base::Status();
}

base::Status WorkbookWriter::Impl::CheckRow(int64_t row_number, size_t cells) {
  if (row_number < 1 || row_number > kMaxRows) {
    return base::Status::Error("xlsx: row " + std::to_string(row_number) + " is outside 1 to " +
                               std::to_string(kMaxRows));
  }
  if (row_number <= last_row) {
    return base::Status::Error("xlsx: row " + std::to_string(row_number) +
                               " does not follow row " + std::to_string(last_row));
  }
  if (static_cast<int64_t>(cells) > kMaxColumns) {
    return base::Status::Error("xlsx: row " + std::to_string(row_number) + " has " +
                               std::to_string(cells) + " cells, more than " +
                               std::to_string(kMaxColumns));
  }
  last_row = row_number;
  return base::Status();
}

base::Status WorkbookWriter::Impl::AddRows(const RowBatch& batch) {
  if (!failure.ok()) return failure;
  if (finished) return base::Status::Error("xlsx: row added after Finish");
  for (size_t r = 0; r < batch.rows(); ++r) {
    if (base::Status s = Keep(CheckRow(batch.rows_[r].number, batch.CellsOf(r).size())); !s.ok()) {
      return s;
    }
  }
  return Keep(WriteBatch(batch));
}

base::Status WorkbookWriter::Impl::WriteBatch(const RowBatch& batch) {
  // A large table misses the cache on nearly every lookup, in three steps
  // that depend on each other: the slot, the record a matching slot names,
  // then that record's text. At each row the slots of its cells are
  // fetched, the records of the row before (and its own texts), the texts
  // of the one before that, and the row three back is written: every step
  // has the time of a whole row to arrive before the next one needs it.
  constexpr size_t kRowsWaiting = 3;
  const size_t n = batch.rows();
  for (size_t r = 0; r < n + kRowsWaiting; ++r) {
    // Only shared strings are looked up (a value of its own has no hash).
    if (r < n) {
      for (const RowBatch::Cell& cell : batch.CellsOf(r)) {
        if (cell.type == RowBatch::Type::kText) strings.PrefetchSlot(cell.hash);
      }
    }
    if (r >= 1 && r - 1 < n) {
      for (const RowBatch::Cell& cell : batch.CellsOf(r - 1)) {
        if (cell.type != RowBatch::Type::kText) continue;
        strings.PrefetchRecord(cell.hash);
        memory::Prefetch(batch.TextOf(cell).data());
      }
    }
    if (r >= 2 && r - 2 < n) {
      for (const RowBatch::Cell& cell : batch.CellsOf(r - 2)) {
        if (cell.type == RowBatch::Type::kText) strings.PrefetchText(cell.hash);
      }
    }
    if (r < kRowsWaiting) continue;
    const size_t w = r - kRowsWaiting;
    const std::span<const RowBatch::Cell> cells = batch.CellsOf(w);
    // A row of no cells, none written or all left out, is left out.
    if (std::all_of(cells.begin(), cells.end(), [](const RowBatch::Cell& cell) {
          return cell.type == RowBatch::Type::kNone;
        })) {
      continue;
    }
    OpenRowXml(batch.rows_[w].number);
    size_t texts = 0;
    const bool keep_views = !batch.borrowed_on_disk_;
    for (const RowBatch::Cell& cell : cells) {
      if (cell.type != RowBatch::Type::kText) {
        if (base::Status s = WriteValueCell(cell.type, batch.TextOf(cell)); !s.ok()) return s;
        continue;
      }
      ++texts;
      base::Status s =
          WriteCell(batch.TextOf(cell), cell.hash, keep_views && cell.borrowed != nullptr,
                    keep_views ? cell.json_token : std::string_view(), cell.validated);
      if (!s.ok()) return s;
    }
    CloseRowXml(texts);
  }
  return base::Status();
}

base::Status WorkbookWriter::Impl::WriteSharedStrings() {
  base::Status s = compressor->BeginEntry(kSharedStringsPath);
  if (!s.ok()) return s;
  xml.clear();
  xml += SharedStringsHead(cell_count, strings.size());
  for (size_t i = 0; i < strings.size(); ++i) {
    const std::string_view text = strings[i];
    if (IsPlainXmlText(text)) {
      xml += "<si><t>";
      xml += text;
    } else {
      xml += NeedsSpacePreserved(text) ? "<si><t xml:space=\"preserve\">" : "<si><t>";
      AppendXmlText(text, &xml);
    }
    xml += "</t></si>";
    if (xml.size() >= kBatchSize) {
      s = FlushXml();
      if (!s.ok()) return s;
    }
  }
  xml += kSharedStringsTail;
  s = FlushXml();
  if (s.ok()) s = EndEntry();
  return s;
}

base::Status WorkbookWriter::Create(const std::string& filename, std::unique_ptr<WorkbookWriter>* out) {
  return Create(filename, false, out);
}

base::Status WorkbookWriter::CreateReplacement(const std::string& filename,
                                               std::unique_ptr<WorkbookWriter>* out) {
  return Create(filename, true, out);
}

base::Status WorkbookWriter::Create(const std::string& filename, bool replacement_only,
                                    std::unique_ptr<WorkbookWriter>* out) {
  const std::time_t now = std::time(nullptr);
  auto impl = std::make_unique<Impl>();
  base::Status s = ZipPackage::Create(filename, now, &impl->zip, replacement_only);
  for (const Part& part : FixedParts()) {
    if (s.ok()) s = impl->WritePart(part.path, part.xml);
  }
  if (s.ok()) s = impl->WritePart(kCorePropertiesPath, CorePropertiesXml(now));
  if (!s.ok()) return s;
  impl->compressor = std::make_unique<Compressor>(impl->zip.get());
  s = impl->compressor->BeginEntry(kWorksheetPath);
  if (!s.ok()) return s;
  impl->xml.reserve(kBatchSize + kBatchSize / 4);
  impl->xml = kWorksheetHead;
  out->reset(new WorkbookWriter(std::move(impl)));
  return base::Status();
}

WorkbookWriter::WorkbookWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WorkbookWriter::~WorkbookWriter() = default;

base::Status WorkbookWriter::AddRow(int64_t row_number, std::span<const std::string> cells) {
  return impl_->AddRow(row_number, cells);
}

base::Status WorkbookWriter::AddRows(const RowBatch& rows) { return impl_->AddRows(rows); }

base::Status WorkbookWriter::Impl::AddRow(int64_t row_number, std::span<const std::string> cells) {
  if (!failure.ok()) return failure;
  if (finished) return base::Status::Error("xlsx: row added after Finish");
  if (base::Status s = Keep(CheckRow(row_number, cells.size())); !s.ok()) return s;
  if (cells.empty()) return base::Status();
  OpenRowXml(row_number);
  for (const std::string& cell : cells) {
    // Printable ASCII needs no sanitizing; any other new text is checked.
    bool printable_ascii = false;
    const uint32_t hash = SharedStrings::Hash(cell, &printable_ascii);
    if (base::Status s = Keep(WriteCell(cell, hash, false, {}, printable_ascii)); !s.ok()) return s;
  }
  CloseRowXml(cells.size());
  return base::Status();
}

base::Status WorkbookWriter::Finish() {
  Impl& w = *impl_;
  if (!w.failure.ok()) return w.failure;
  if (w.finished) return base::Status::Error("xlsx: Finish called twice");
  w.finished = true;
  w.xml += kWorksheetTail;
  base::Status s = w.FlushXml();
  if (s.ok()) s = w.EndEntry();
  if (s.ok()) s = w.WriteSharedStrings();
  if (s.ok()) s = w.compressor->Finish();  // a failed deflate thread fails the file
  if (s.ok()) s = w.zip->Close();
  return w.Keep(s);
}

}  // namespace xlsx

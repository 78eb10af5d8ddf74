#include "sdk/parse.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "platform/csv.h"
#include "platform/json.h"
#include "platform/cell_text.h"
#include "platform/output_file.h"
#include "platform/progress.h"
#include "platform/xlsx.h"
#include "platform/xlsx_row_batch.h"
#include "sdk/csv_rows.h"
#include "sdk/table_write_ahead.h"

namespace sdk {

namespace {

base::Status NotAnObject(json::Kind kind) {
  return base::Status::Error(std::string("json: cannot unmarshal ") + json::KindName(kind) +
                       " into a string-keyed object");
}

// Checks shared by both writers, in the order the user meets them.
base::Status CheckArguments(const RowList& rows, const std::string& filename) {
  if (rows.empty()) return base::Status::Error("rows is empty");
  if (filename.empty()) return base::Status::Error("filename is empty");
  return base::Status();
}

}  // namespace

base::Status collectHeader(const RowList& rows, Header* header) {
  std::unordered_set<std::string_view> keys;
  for (const KeptPage& page : rows.pages()) {
    if (page.bad_row >= 0) return NotAnObject(page.bad_kind);
    keys.insert(page.keys.begin(), page.keys.end());
  }
  header->keys.assign(keys.begin(), keys.end());
  std::sort(header->keys.begin(), header->keys.end());  // unsigned byte order
  header->column.clear();
  for (size_t i = 0; i < header->keys.size(); ++i) header->column.emplace(header->keys[i], i);
  return base::Status();
}

RowFlattener::RowFlattener(const Header& header)
    : members_(header), values_(header.keys.size()) {}

std::span<const std::string_view> RowFlattener::Values(std::string_view row) {
  std::fill(values_.begin(), values_.end(), std::string_view());
  if (json::KindOf(row) != json::Kind::kObject) return values_;  // null: all cells empty
  json::MemberReader m(row);
  members_.StartRow();
  for (size_t column; members_.Next(&m, &column);) {
    const std::string_view value(m.rest().data(), json::ValueLength(m.rest()));
    m.Skip(value.size());
    values_[column] = value;
  }
  return values_;
}

void formatCellText(std::string_view value, std::string* out) {
  if (!value.empty()) cell_text::AppendValue(value, out);
}

std::string formatCellText(std::string_view value) {
  std::string out;
  formatCellText(value, &out);
  return out;
}

namespace {

// Rows are rendered in chunks of about this much row text, so that a chunk's
// CSV stays in the cache until it is written.
constexpr size_t kCsvChunkInput = size_t{256} << 10;
// Chunks larger than the file's buffer go to the file without a copy.
constexpr size_t kCsvFileBuffer = size_t{64} << 10;

// A run of consecutive rows: `rows` rows from row `row` of page `page` on.
struct RowRun {
  size_t page;
  size_t row;
  size_t rows;
  size_t before;  // rows in the runs before this one
};

// Cuts rows, met in order, into runs of about `run_input` bytes of row text.
class RunCutter {
 public:
  explicit RunCutter(size_t run_input) : run_input_(run_input), bytes_(run_input) {}
  // True when `row` starts a new run.
  bool StartsRun(const RowSpan& row) {
    const bool starts = bytes_ >= run_input_;
    if (starts) bytes_ = 0;
    bytes_ += row.length;
    return starts;
  }

 private:
  const size_t run_input_;
  size_t bytes_;
};

// Runs of rows from row `first_row` of page `first_page` on, each of about
// `run_input` bytes of row text.
std::vector<RowRun> RowRuns(const RowList& rows, size_t first_page, size_t first_row,
                            size_t run_input) {
  std::vector<RowRun> runs;
  RunCutter cutter(run_input);
  size_t before = 0;
  for (size_t page = first_page; page < rows.pages().size(); ++page) {
    const std::vector<RowSpan>& spans = rows.pages()[page].rows;
    for (size_t row = page == first_page ? first_row : 0; row < spans.size(); ++row, ++before) {
      if (cutter.StartsRun(spans[row])) runs.push_back({page, row, 0, before});
      ++runs.back().rows;
    }
  }
  return runs;
}

// Calls f(pageText, rowSpans) for each page's part of `run`, in order.
template <typename F>
void ForEachRunPiece(const RowList& rows, const RowRun& run, F&& f) {
  size_t page = run.page;
  size_t row = run.row;
  for (size_t left = run.rows; left > 0;) {
    const KeptPage& kept = rows.pages()[page];
    const size_t take = std::min(left, kept.rows.size() - row);
    f(std::string_view(kept.text), std::span<const RowSpan>(kept.rows).subspan(row, take));
    left -= take;
    ++page;
    row = 0;
  }
}

void AppendCsvRows(const RowList& rows, const RowRun& run, CsvRowRenderer* renderer,
                   std::string* out) {
  ForEachRunPiece(rows, run, [&](std::string_view text, std::span<const RowSpan> spans) {
    renderer->Append(text, spans, out);
  });
}

}  // namespace

namespace {

// Rows are made ready for the workbook in runs of about this much row text.
constexpr size_t kXlsxRunInput = size_t{64} << 10;

// Makes worksheet rows of rows: a string without escapes points into the
// page text, which outlives the workbook.
class XlsxRows {
 public:
  explicit XlsxRows(const Header& header) : flattener_(header) {}

  void Add(int64_t rowNumber, std::string_view row, xlsx::RowBatch* batch) {
    batch->BeginRow(rowNumber);
    for (const std::string_view value : flattener_.Values(row)) {
      const json::Kind kind = json::KindOf(value);
      if (kind == json::Kind::kString) {
        if (value.find('\\') == std::string_view::npos) {
          batch->AddText(value.substr(1, value.size() - 2), true);
        } else {
          // The workbook keeps the token rather than a copy of its text.
          batch->AddJsonString(value);
        }
        continue;
      }
      // Most numbers read as they are written ("42", "0.5"): the page text
      // serves as their text.
      if (kind == json::Kind::kNumber && cell_text::IsOwnNumberText(value)) {
        batch->AddText(value, true);
        continue;
      }
      // So do "true" and "false", and numbers found out only by rendering.
      batch->AddRendered(value, [&](std::string* out) { formatCellText(value, out); });
    }
  }

 private:
  RowFlattener flattener_;
};

// Adds runs of rows to a workbook in order, each prepared as one batch.
class XlsxRunWriter {
 public:
  explicit XlsxRunWriter(const Header& header) : rows_(header) {}

  // `forEachRow(run, emit)` calls emit(rowNumber, rowText) for each row of
  // run `run`; `taken(rows)` hears of each run added.
  template <typename ForEachRow, typename Taken>
  base::Status Write(xlsx::WorkbookWriter* book, size_t runs, const ForEachRow& forEachRow,
                     const Taken& taken) {
    for (size_t run = 0; run < runs; ++run) {
      batch_.Clear();
      forEachRow(run, [&](int64_t rowNumber, std::string_view row) {
        rows_.Add(rowNumber, row, &batch_);
      });
      if (base::Status s = book->AddRows(batch_); !s.ok()) return s;
      taken(batch_.rows());
    }
    return base::Status();
  }

 private:
  XlsxRows rows_;
  // The writer checks the texts new to its table itself.
  xlsx::RowBatch batch_{false};
};

// The header's record is written when the file opens; rows follow in runs.
class CsvSink : public AheadSink {
 public:
  explicit CsvSink(std::string filename) : filename_(std::move(filename)) {}

  bool Open(const Header& header) override {
    if (filename_.empty()) return false;
    if (!file::OutputFile::OpenReplacement(filename_, kCsvFileBuffer, &file).ok()) return false;
    header_ = &header;
    out_.clear();
    csv::AppendRecord(header.keys, &out_);
    return file->Write(out_).ok();
  }

  bool Append(std::string_view text, std::span<const RowSpan> rows) override {
    // Made by the writing thread, so that what it writes for every row lies
    // apart from what the fetching thread writes.
    if (!renderer_) renderer_ = std::make_unique<CsvRowRenderer>(*header_);
    out_.clear();
    renderer_->Append(text, rows, &out_);
    return file->Write(out_).ok();
  }

  std::unique_ptr<file::OutputFile> file;

 private:
  const std::string filename_;
  const Header* header_ = nullptr;
  std::unique_ptr<CsvRowRenderer> renderer_;
  std::string out_;
};

// The header row is added when the workbook opens; rows follow in runs.
class XlsxSink : public AheadSink {
 public:
  explicit XlsxSink(std::string filename) : filename_(std::move(filename)) {}

  bool Open(const Header& header) override {
    // Without keys there are no cells to write; too many columns fail later.
    if (filename_.empty() || header.keys.empty() ||
        static_cast<int64_t>(header.keys.size()) > xlsx::kMaxColumns) {
      return false;
    }
    if (!xlsx::WorkbookWriter::CreateReplacement(filename_, &book).ok()) return false;
    header_ = &header;
    return book->AddRow(1, header.keys).ok();
  }

  bool Append(std::string_view text, std::span<const RowSpan> rows) override {
    // Past the sheet's last row the table fails anyway.
    if (nextRow_ - 1 + static_cast<int64_t>(rows.size()) > xlsx::kMaxRows) return false;
    // Runs of the page's rows: each starts at a row, the last ends the page.
    runs_.clear();
    RunCutter cutter(kXlsxRunInput);
    for (size_t row = 0; row < rows.size(); ++row) {
      if (cutter.StartsRun(rows[row])) runs_.push_back(row);
    }
    runs_.push_back(rows.size());
    // Made by the writing thread, as CsvSink's renderer is.
    if (!writer_) writer_ = std::make_unique<XlsxRunWriter>(*header_);
    const int64_t first = nextRow_;
    const base::Status s = writer_->Write(
        book.get(), runs_.size() - 1,
        [&](size_t run, const auto& emit) {
          for (size_t row = runs_[run]; row < runs_[run + 1]; ++row) {
            emit(first + static_cast<int64_t>(row), text.substr(rows[row].offset, rows[row].length));
          }
        },
        [](size_t) {});
    nextRow_ += static_cast<int64_t>(rows.size());
    return s.ok();
  }

  std::unique_ptr<xlsx::WorkbookWriter> book;

 private:
  const std::string filename_;
  const Header* header_ = nullptr;
  std::unique_ptr<XlsxRunWriter> writer_;
  std::vector<size_t> runs_;
  int64_t nextRow_ = 2;
};

// The sink `ahead` hands over when what it wrote stands under `header`.
template <typename Sink>
std::unique_ptr<Sink> TakeSink(TableWriteAhead* ahead, const Header& header,
                               TableWriteAhead::Written* written) {
  if (ahead == nullptr) return nullptr;
  std::unique_ptr<AheadSink> sink = ahead->Take(header, written);
  if (dynamic_cast<Sink*>(sink.get()) == nullptr) {
    *written = TableWriteAhead::Written();
    return nullptr;
  }
  return std::unique_ptr<Sink>(static_cast<Sink*>(sink.release()));
}

}  // namespace

std::unique_ptr<TableWriteAhead> writeTableAhead(const std::string& mode,
                                                 const std::string& filename) {
  if (mode == "csv") return std::make_unique<TableWriteAhead>(std::make_unique<CsvSink>(filename));
  if (mode == "xlsx") {
    return std::make_unique<TableWriteAhead>(std::make_unique<XlsxSink>(filename));
  }
  return nullptr;
}

base::Status parseRowsToCSV(const RowList& rows, const std::string& filename,
                            TableWriteAhead* ahead) {
  if (base::Status s = CheckArguments(rows, filename); !s.ok()) return s;
  Header header;
  if (base::Status s = collectHeader(rows, &header); !s.ok()) return s;

  // What was written ahead is kept where it matches this header.
  TableWriteAhead::Written written;
  std::unique_ptr<file::OutputFile> file;
  bool headerWritten = false;
  if (std::unique_ptr<CsvSink> sink = TakeSink<CsvSink>(ahead, header, &written)) {
    file = std::move(sink->file);
    headerWritten = true;
  } else if (base::Status s = file::OutputFile::Open(filename, kCsvFileBuffer, &file); !s.ok()) {
    return s;
  }
  progress::RowsWritten(written.rows);
  const std::vector<RowRun> chunks = RowRuns(rows, written.page, written.row, kCsvChunkInput);
  CsvRowRenderer renderer(header);
  std::string out;
  base::Status status;
  for (size_t chunk = 0; chunk < chunks.size() && status.ok(); ++chunk) {
    out.clear();
    if (chunk == 0 && !headerWritten) csv::AppendRecord(header.keys, &out);
    AppendCsvRows(rows, chunks[chunk], &renderer, &out);
    status = file->Write(out);
    progress::RowsWritten(static_cast<int64_t>(chunks[chunk].rows));
  }
  base::Status closed = file->Close();
  return status.ok() ? closed : status;
}

base::Status parseRowsToXLSX(const RowList& rows, const std::string& filename,
                             TableWriteAhead* ahead) {
  if (base::Status s = CheckArguments(rows, filename); !s.ok()) return s;
  Header header;
  if (base::Status s = collectHeader(rows, &header); !s.ok()) return s;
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

  const auto saveError = [&](const base::Status& s) {
    return base::Status::Error("File.Save(" + filename + "): " + s.text());
  };
  // What was written ahead is kept where it matches this header.
  TableWriteAhead::Written written;
  std::unique_ptr<xlsx::WorkbookWriter> book;
  if (std::unique_ptr<XlsxSink> sink = TakeSink<XlsxSink>(ahead, header, &written)) {
    book = std::move(sink->book);
  } else {
    if (base::Status s = xlsx::WorkbookWriter::Create(filename, &book); !s.ok()) {
      return saveError(s);
    }
    // Without any key there are no cells, and rows without cells are not written.
    if (!header.keys.empty()) {
      if (base::Status s = book->AddRow(1, header.keys); !s.ok()) return saveError(s);
    }
  }
  progress::RowsWritten(written.rows);
  base::Status status;
  if (!header.keys.empty()) {
    const std::vector<RowRun> runs = RowRuns(rows, written.page, written.row, kXlsxRunInput);
    XlsxRunWriter writer(header);
    status = writer.Write(
        book.get(), runs.size(),
        [&](size_t run, const auto& emit) {
          // The header is row 1.
          int64_t number = 2 + written.rows + static_cast<int64_t>(runs[run].before);
          ForEachRunPiece(rows, runs[run], [&](std::string_view text, std::span<const RowSpan> spans) {
            for (const RowSpan span : spans) emit(number++, text.substr(span.offset, span.length));
          });
        },
        [](size_t taken) { progress::RowsWritten(static_cast<int64_t>(taken)); });
  }
  if (!status.ok()) return saveError(status);
  if (base::Status s = book->Finish(); !s.ok()) return saveError(s);
  return base::Status();
}

}  // namespace sdk

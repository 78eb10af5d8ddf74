// The CSV table in its file: the header's record, then the records of the
// rows, appended run by run. The same class writes the table after the fetch
// and, as the write-ahead's sink, while the pages arrive. One thread at a
// time uses it: the owner's opens it, the write-ahead's appends while it
// runs, and the owner's takes it over after the write-ahead has stopped.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/compressed_output.h"
#include "platform/status.h"
#include "sdk/csv_rows.h"
#include "sdk/header.h"
#include "sdk/output_options.h"
#include "sdk/row_list.h"
#include "sdk/table_write_ahead.h"

namespace sdk {

class CsvTable final : public AheadSink {
 public:
  static constexpr TableFormat kFormat = TableFormat::kCsv;
  // Rows are rendered in runs of about this much row text, so that a run's
  // records stay in the cache until they are written.
  static constexpr size_t kRunInput = size_t{256} << 10;
  // A run's records, about as long as its row text, are larger than the
  // file's buffer and go to the file without a copy.
  static constexpr size_t kFileBuffer = kRunInput / 4;

  explicit CsvTable(std::string filename, CellValues cells = CellValues::kText,
                    file::Compression compression = file::Compression::kNone)
      : filename_(std::move(filename)), cells_(cells), compression_(compression) {}

  // Opens the output as OutputFile::Open does (errors "open NAME: reason"),
  // compressed as `compression` says, and writes the header's record. `header` outlives the table.
  base::Status Open(const Header& header);
  base::Status OpenReplacement(const Header& header) override;
  base::Status Append(std::string_view text, std::span<const RowSpan> rows, bool on_disk) override;
  // Ends the compressed stream, if any, and keeps the file (OutputFile::Close).
  base::Status Close() { return file_->Close(); }

 private:
  base::Status WriteHeader(const Header& header);

  const std::string filename_;
  const CellValues cells_;
  const file::Compression compression_;
  std::unique_ptr<file::CompressedOutput> file_;
  const Header* header_ = nullptr;
  std::unique_ptr<CsvRowRenderer> renderer_;
  std::string out_;
};

// Writes `rows` under `header` into `filename`, keeping what `ahead` (when
// given) wrote where it stands under `header`.
base::Status WriteCsvTable(const RowList& rows, const Header& header, const std::string& filename,
                           TableWriteAhead* ahead, CellValues cells = CellValues::kText,
                           file::Compression compression = file::Compression::kNone);

// Replaces `filename` with the empty table: the header's record alone, and
// a file of no bytes for a header of no keys (the rows' keys, of which
// there are none); compressed as `compression` says (a stream of no bytes
// for no bytes).
base::Status WriteEmptyCsvTable(const std::string& filename, const Header& header = Header(),
                                file::Compression compression = file::Compression::kNone);

}  // namespace sdk

// Writes an Office Open XML workbook with one worksheet, "Sheet1", of text
// cells held in the shared-string table. The SpreadsheetML parts are ours; the
// ZIP container and its deflate streams come from minizip over zlib. The
// worksheet is streamed row by row, so no tree is built in memory, and its
// bytes are deflated on the other cores while the next rows are produced.
//
// Thread contract: one thread at a time calls a writer; the RowBatch handed
// to AddRows may have been filled on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace xlsx {

class RowBatch;

// Spreadsheet applications open no more than this.
constexpr int64_t kMaxRows = 1048576;
constexpr int64_t kMaxColumns = 16384;

class WorkbookWriter {
 public:
  // Opens `filename` as OutputFile::Open does (errors "open NAME: reason"),
  // then writes the parts that do not depend on the rows, so that the package
  // starts with [Content_Types].xml, where file-type sniffers look; those
  // writes can fail as Finish does.
  static base::Status Create(const std::string& filename,
                       std::unique_ptr<WorkbookWriter>* out);
  // Create, only where the file would be replaced through a hidden file (see
  // OutputFile::OpenReplacement): for writing before the rows are all known.
  static base::Status CreateReplacement(const std::string& filename,
                                        std::unique_ptr<WorkbookWriter>* out);
  ~WorkbookWriter();

  // Appends worksheet row `row_number` (from 1, strictly increasing; gaps
  // allowed) holding copies of `cells` from column A on, each a shared-string
  // cell; a row without cells is left out. Texts are stored as UTF-8 with XML
  // escaping; characters XML cannot carry and invalid UTF-8 become U+FFFD;
  // white space at either end is kept. Rows are not padded to a common width.
  // Meant for the header row: the table's rows go faster through AddRows.
  base::Status AddRow(int64_t row_number, std::span<const std::string> cells);

  // AddRow for each row of `rows`, filled on any thread; the batch is no
  // longer needed once this returns.
  base::Status AddRows(const RowBatch& rows);

  // Writes the shared strings and the remaining parts, then closes the file.
  // Write failures read "File.Write: " + cause; a failed close reads
  // "write:" + (write error or "<nil>") + " close:" + close error. After any
  // failure, of any call, every later call returns that failure.
  base::Status Finish();

 private:
  struct Impl;
  explicit WorkbookWriter(std::unique_ptr<Impl> impl);
  static base::Status Create(const std::string& filename, bool replacement_only,
                             std::unique_ptr<WorkbookWriter>* out);
  std::unique_ptr<Impl> impl_;
};

}  // namespace xlsx

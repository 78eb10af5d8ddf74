// Writes an Office Open XML workbook with one worksheet, "Sheet1", of text
// cells held in the shared-string table. The SpreadsheetML parts are ours; the
// ZIP container and its deflate streams come from minizip over zlib. The
// worksheet is streamed row by row, so no tree is built in memory, and its
// bytes are deflated on the other cores while the next rows are produced.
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
  // allowed) holding `cells` from column A on, each a shared-string cell; a
  // row without cells is left out. Texts are stored as UTF-8 with XML
  // escaping; characters XML cannot carry and invalid UTF-8 become U+FFFD;
  // white space at either end is kept. Rows are not padded to a common width.
  base::Status AddRow(int64_t row_number, std::span<const std::string> cells);

  // A cell text for the AddRow below.
  struct Cell {
    std::string_view text;
    // The text outlives the writer, so the shared-string table may keep a
    // view of it instead of a copy.
    bool lasting = false;
    // `text` is a JSON string token, quotes included, that outlives the
    // writer; the cell text is its decoded value (json::AppendString). The
    // table keeps a view of the token and decodes it again when it writes
    // the shared strings, rather than holding a copy of the decoded text.
    bool json_string = false;
  };
  // AddRow for texts held elsewhere.
  base::Status AddRow(int64_t row_number, std::span<const Cell> cells);

  // AddRow for each row of `rows`, made ready on any thread; the batch is no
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

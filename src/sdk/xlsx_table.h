// The XLSX table in its workbook: the header's row, then the rows, added
// run by run, each run prepared as one batch. The same class writes the table
// after the fetch and, as the write-ahead's sink, while the pages arrive.
// The shared strings keep views of the texts of a page in memory and copies
// of the new texts of a spilled page: views there made each later lookup of
// a repeated text a read of the spill file. 1,000,000 rows with a budget of
// 64 MiB: 113 s in a 320 MiB memory cgroup with views, 5.7 s with copies,
// for about 100 MiB more memory (25 bytes a copied text).
// One thread at a time uses it, as a CsvTable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "platform/xlsx.h"
#include "platform/xlsx_row_batch.h"
#include "sdk/header.h"
#include "sdk/output_options.h"
#include "sdk/parse.h"
#include "sdk/row_list.h"
#include "sdk/table_write_ahead.h"

namespace sdk {

class XlsxTable final : public AheadSink {
 public:
  static constexpr TableFormat kFormat = TableFormat::kXlsx;
  // Rows are prepared for the workbook in batches of about this much row text.
  static constexpr size_t kRunInput = size_t{64} << 10;

  explicit XlsxTable(std::string filename, CellValues cells = CellValues::kText)
      : filename_(std::move(filename)), cells_(cells) {}

  // Creates the workbook (WorkbookWriter::Create) and adds the header's row;
  // without any key there are no cells, and no row. `header` outlives the
  // table.
  base::Status Open(const Header& header);
  base::Status OpenReplacement(const Header& header) override;
  // Adds the rows, numbered on from the last one added. The shared strings
  // keep views of a page in memory, and copies of the new texts of a page on
  // disk, whose bytes would otherwise be read back from the spill file at
  // every later lookup.
  base::Status Append(std::string_view text, std::span<const RowSpan> rows, bool on_disk) override;
  // WorkbookWriter::Finish.
  base::Status Finish() { return book_->Finish(); }

 private:
  base::Status AddHeader(const Header& header);
  // Append's cells with CellValues::kJson.
  void AddJsonCells(std::span<const std::string_view> values);

  const std::string filename_;
  const CellValues cells_;
  std::unique_ptr<xlsx::WorkbookWriter> book_;
  std::optional<RowFlattener> flattener_;
  xlsx::RowBatch batch_;
  int64_t next_row_ = 2;  // the header is row 1
};

// Writes `rows` under `header` into `filename`, keeping what `ahead` (when
// given) wrote where it stands under `header`. Errors read
// "File.Save(NAME): " + cause.
base::Status WriteXlsxTable(const RowList& rows, const Header& header,
                            const std::string& filename, TableWriteAhead* ahead,
                            CellValues cells = CellValues::kText);

// Replaces `filename` with the empty table: a workbook whose one sheet has
// the header's row alone (no rows for a header of no keys). Errors as
// WriteXlsxTable's.
base::Status WriteEmptyXlsxTable(const std::string& filename, const Header& header = Header());

// A workbook's error as its writers word it: "File.Save(NAME): " + cause.
base::Status WorkbookError(const std::string& filename, const base::Status& cause);

}  // namespace sdk

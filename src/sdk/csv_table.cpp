#include "sdk/csv_table.h"

#include "platform/csv.h"

namespace sdk {

base::Status CsvTable::Open(const Header& header) {
  if (base::Status s = file::CompressedOutput::Open(filename_, compression_, kFileBuffer, &file_); !s.ok()) return s;
  return WriteHeader(header);
}

base::Status CsvTable::OpenReplacement(const Header& header) {
  base::Status s = file::CompressedOutput::OpenReplacement(filename_, compression_, kFileBuffer, &file_);
  if (!s.ok()) return s;
  return WriteHeader(header);
}

base::Status CsvTable::WriteHeader(const Header& header) {
  // Append builds the renderer from this pointer, so an open must come before the first Append.
  header_ = &header;
  out_.clear();
  csv::AppendRecord(header.keys, &out_);
  return file_->Write(out_);
}

base::Status CsvTable::Append(std::string_view text, std::span<const RowSpan> rows,
                              bool /*on_disk*/) {
  // Made by the thread that writes, so that what it writes for every row
  // lies apart from what the fetching thread writes.
  if (!renderer_) renderer_ = std::make_unique<CsvRowRenderer>(*header_, cells_);
  out_.clear();
  renderer_->Append(text, rows, &out_);
  return file_->Write(out_);
}

base::Status WriteCsvTable(const RowList& rows, const Header& header, const std::string& filename,
                           TableWriteAhead* ahead, CellValues cells,
                           file::Compression compression) {
  std::unique_ptr<CsvTable> table;
  base::Status s = WriteTableRows(rows, header, filename, ahead, cells, &table, compression);
  if (!s.ok()) return s;
  return table->Close();
}

base::Status WriteEmptyCsvTable(const std::string& filename, const Header& header,
                                file::Compression compression) {
  if (header.keys.empty()) {
    std::unique_ptr<file::CompressedOutput> file;
    if (base::Status s =
            file::CompressedOutput::Open(filename, compression, CsvTable::kFileBuffer, &file);
        !s.ok()) {
      return s;
    }
    return file->Close();
  }
  CsvTable table(filename, CellValues::kText, compression);
  if (base::Status s = table.Open(header); !s.ok()) return s;
  return table.Close();
}

}  // namespace sdk

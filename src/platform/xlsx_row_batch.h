// Worksheet rows prepared for the workbook writer: each cell's text decoded,
// copied unless it outlives the writer, hashed for the shared-string table
// and validated where it needs no sanitizing. The writer then only looks the
// texts up and writes the XML, so this work can run on another core.
//
// Thread contract: a batch is filled by one thread at a time and read by the
// writer (WorkbookWriter::AddRows) only after it is filled.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xlsx_shared_strings.h"

namespace xlsx {

class RowBatch {
 public:
  // Empties the batch; its buffers keep their room.
  void Clear();
  // The borrowed texts and tokens of the batch lie in a spill file: the
  // writer copies each one new to the shared-string table rather than keep a
  // view, so that later lookups never read the file. Clear resets it.
  void SetBorrowedOnDisk(bool on_disk) { borrowed_on_disk_ = on_disk; }

  // Starts worksheet row `row_number`; the cells that follow go into it.
  void BeginRow(int64_t row_number);
  // A cell holding `text`. A `borrowed` text outlives the workbook writer, so
  // the shared-string table may keep a view of it; any other is copied.
  void AddText(std::string_view text, bool borrowed);
  // A cell holding the decoded value of `token`, a JSON string token (quotes
  // included) that outlives the writer: the table keeps a view of the token
  // rather than a copy of the decoded text.
  void AddJsonString(std::string_view token);
  // A cell whose text `append(std::string*)` appends; when that text equals
  // `borrowed`, which outlives the writer, the cell borrows it instead.
  template <typename Append>
  void AddRendered(std::string_view borrowed, Append&& append) {
    const size_t start = text_.size();
    append(&text_);
    if (std::string_view(text_).substr(start) == borrowed) {
      text_.resize(start);
      AddText(borrowed, true);
      return;
    }
    AddCopied(start, {});
  }

  // A numeric cell holding `literal`, an xsd:double lexical form (every JSON
  // number literal is one) that outlives the writer.
  void AddNumber(std::string_view literal);
  // A boolean cell.
  void AddBool(bool value);
  // No cell: the row's next cell stands one column further on.
  void AddNone();

  size_t rows() const { return rows_.size(); }

 private:
  friend class WorkbookWriter;
  // What a cell holds: a shared string, or a value of its own in the worksheet.
  enum class Type : uint8_t { kText, kNumber, kBool, kNone };
  struct Row {
    int64_t number;
    size_t first_cell;
  };
  struct Cell {
    // The borrowed text, or null: the text is in `text_` from `offset` (an
    // empty text without an address reads as an empty copy, which is the same).
    const char* borrowed;
    size_t offset;
    size_t size;
    uint32_t hash;
    bool validated;               // the text needs no sanitizing (IsSanitized)
    Type type;                    // for a number, the text is its literal; for a boolean "1" or "0"
    std::string_view json_token;  // the borrowed token a copied text was decoded from
  };
  void AddCopied(size_t start, std::string_view json_token);
  std::span<const Cell> CellsOf(size_t row) const {
    const size_t end = row + 1 < rows_.size() ? rows_[row + 1].first_cell : cells_.size();
    return std::span<const Cell>(cells_).subspan(rows_[row].first_cell, end - rows_[row].first_cell);
  }
  std::string_view TextOf(const Cell& cell) const {
    return cell.borrowed == nullptr ? std::string_view(text_.data() + cell.offset, cell.size)
                                    : std::string_view(cell.borrowed, cell.size);
  }

  std::vector<Row> rows_;
  std::vector<Cell> cells_;
  std::string text_;  // the copied texts
  bool borrowed_on_disk_ = false;
};

}  // namespace xlsx

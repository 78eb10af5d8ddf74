// Worksheet rows made ready for the workbook writer on any thread: each
// cell's text decoded, copied where it does not last, hashed for the
// shared-string table and checked for what the workbook must replace. The
// writer then only looks the texts up and writes the XML, so the work that
// needs no table can run on another core.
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
  // `check_texts`: each text is checked for what the workbook must replace
  // as it is added. That pays where the batch is made on another thread;
  // without it, the writer checks the texts new to the table itself.
  explicit RowBatch(bool check_texts = true) : check_texts_(check_texts) {}

  // Empties the batch; its buffers keep their room.
  void Clear();

  // Starts worksheet row `row_number`; the cells that follow go into it.
  void BeginRow(int64_t row_number);
  // A cell holding `text`; a `lasting` text outlives the workbook writer, so
  // the shared-string table may keep a view of it, and any other is copied.
  void AddText(std::string_view text, bool lasting);
  // A cell holding the decoded value of `token`, a JSON string token (quotes
  // included) that outlives the writer: the table keeps a view of the token
  // rather than a copy of the decoded text.
  void AddJsonString(std::string_view token);
  // A cell whose text `append(std::string*)` appends; when that text equals
  // `lasting`, which outlives the writer, the cell holds `lasting` instead.
  template <typename Append>
  void AddRendered(std::string_view lasting, Append&& append) {
    const size_t start = text_.size();
    append(&text_);
    if (std::string_view(text_).substr(start) == lasting) {
      text_.resize(start);
      AddText(lasting, true);
      return;
    }
    AddBuffered(start, {});
  }

  size_t rows() const { return rows_.size(); }

 private:
  friend class WorkbookWriter;
  struct Row {
    int64_t number;
    size_t first_cell;
  };
  struct Cell {
    // A view of lasting text, or where the text starts in `text_`.
    const char* data;
    size_t offset;
    size_t size;
    uint32_t hash;
    bool buffered;
    bool as_it_stands;  // the text is known to need no sanitizing (IsStoredAsItStands)
    std::string_view json_token;  // the lasting token a buffered text was decoded from
  };
  void AddBuffered(size_t start, std::string_view json_token);
  // The text's hash, and whether it is known to be stored as it stands:
  // printable ASCII always, any other text only with check_texts_, after a
  // full check.
  uint32_t Hash(std::string_view text, bool* as_it_stands) const;
  std::span<const Cell> CellsOf(size_t row) const {
    const size_t end = row + 1 < rows_.size() ? rows_[row + 1].first_cell : cells_.size();
    return std::span<const Cell>(cells_).subspan(rows_[row].first_cell, end - rows_[row].first_cell);
  }
  std::string_view TextOf(const Cell& cell) const {
    return cell.buffered ? std::string_view(text_.data() + cell.offset, cell.size)
                         : std::string_view(cell.data, cell.size);
  }

  bool check_texts_;
  std::vector<Row> rows_;
  std::vector<Cell> cells_;
  std::string text_;  // the cells' texts that do not last
};

}  // namespace xlsx

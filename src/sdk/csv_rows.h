// Rows to CSV records: each row's values rendered as CSV fields in one walk
// over the row's text, then laid out in header order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cell_text.h"
#include "sdk/header.h"
#include "sdk/member_columns.h"
#include "sdk/output_options.h"
#include "sdk/row_list.h"

namespace sdk {

// Renders rows (objects or null, raw text of a validated page) as CSV
// records under a header: one field per header key, the empty field where a
// row lacks the key, a repeated key keeping its later value.
//
// A row's members are read in the order they come. Each value is rendered
// the moment it is met, so its text is read once: a string without escapes
// is scanned for its end, a comma and bad UTF-8 in one pass, and its field
// points into the row.
//
// With CellValues::kJson, fields hold cell_text::AppendJsonValue's texts: a
// number is its literal, null (and a key the row lacks) the empty field, the
// empty string the quoted empty field "", an array or object its compact
// JSON.
class CsvRowRenderer {
 public:
  explicit CsvRowRenderer(const Header& header, CellValues cells = CellValues::kText);

  // Appends the record of one row.
  void Append(std::string_view row, std::string* out);
  // Appends the records of the rows at `rows` in the page text `text`. Their
  // text is checked for valid UTF-8 first, all at once; where it passes,
  // strings are not checked again one by one.
  void Append(std::string_view text, std::span<const RowSpan> rows, std::string* out);

 private:
  void AppendRow(std::string_view row, std::string* out);

  // Renders the value that starts `rest` into fields_ as the field of
  // `column`; returns the value's length in the text.
  size_t RenderValue(std::string_view rest, size_t column);

  // RenderValue for a string with escapes in a text known to be valid UTF-8:
  // decoded straight into its field, quotes doubled as they come.
  size_t RenderEscapedString(std::string_view rest, size_t column);

  // RenderValue for an object whose values are all scalars and whose keys,
  // free of escapes, come in byte order without repeats (most nested records):
  // its cell text "map[k:v …]" in one walk. 0, nothing rendered, for any
  // other object.
  size_t RenderFlatObject(std::string_view rest, size_t column);

  // RenderValue for an array or object with CellValues::kJson.
  size_t RenderCompactJson(std::string_view rest, size_t column);

  // Ends the field whose cell text runs from fields_[at + 1] to the end
  // (fields_[at] is held for an opening quote): quotes it where it needs it.
  void FinishField(size_t at, size_t column);
  // Makes the text from fields_[at] to the end the field of `column`.
  void InScratch(size_t column, size_t at);

  // 1 where 32 bytes can be read from `text` (in the rows' text, which ends
  // at text_end_), else 0.
  uint32_t Readable(const char* text) const { return text_end_ - text >= 32 ? 1 : 0; }

  // A field is text of the row itself (or a literal) or of fields_.
  struct Field {
    const char* row = nullptr;  // the field's text; nullptr: in fields_
    uint32_t start = 0;         // in fields_; for a text elsewhere, as Readable
    uint32_t length = 0;
  };

  MemberColumns members_;
  const bool json_cells_;        // CellValues::kJson
  std::vector<Field> fields_of_; // per column, this row's field
  std::string fields_;           // this row's fields, in the order met
  bool valid_utf8_ = false;      // the rows' text is known to be valid UTF-8
  const char* text_end_ = nullptr;  // the end of the rows' text
};

}  // namespace sdk

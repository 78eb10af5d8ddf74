// Rows to CSV records: each row's values rendered as CSV fields in one walk
// over the row's text, then laid out in header order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/header.h"
#include "sdk/member_columns.h"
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
class CsvRowRenderer {
 public:
  explicit CsvRowRenderer(const Header& header);

  // Appends the record of one row.
  void Append(std::string_view row, std::string* out);
  // Appends the records of the rows at `rows` in the page text `text`.
  void Append(std::string_view text, std::span<const RowSpan> rows, std::string* out);

 private:
  // Renders the value that starts `rest` into fields_ as the field of
  // `column`; returns the value's length in the text.
  size_t RenderValue(std::string_view rest, size_t column);

  // RenderValue for an object whose values are all scalars and whose keys,
  // free of escapes, come in byte order without repeats (most nested records):
  // its cell text "map[k:v …]" in one walk. 0, nothing rendered, for any
  // other object.
  size_t RenderFlatObject(std::string_view rest, size_t column);

  // Ends the field whose cell text runs from fields_[at + 1] to the end
  // (fields_[at] is held for an opening quote): quotes it where it needs it.
  void FinishField(size_t at, size_t column);
  // Makes the text from fields_[at] to the end the field of `column`.
  void InScratch(size_t column, size_t at);

  // A field is text of the row itself or of fields_.
  struct Field {
    const char* row = nullptr;  // the field's text in the row; nullptr: in fields_
    uint32_t start = 0;         // in fields_
    uint32_t length = 0;
  };

  MemberColumns members_;
  std::vector<Field> fields_of_; // per column, this row's field
  std::string fields_;           // this row's fields, in the order met
};

}  // namespace sdk

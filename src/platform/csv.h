// CSV records: fields joined by ",", LF line ends. Written here because the
// quoting rule (including a leading Unicode space and the lone "\.") is exact.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/unicode.h"

namespace csv {

// True when the field must be quoted: it holds a comma, a double quote, CR or
// LF; it is exactly "\."; or its first character is Unicode white space.
bool NeedsQuotes(std::string_view field);

// True when the field's first character is Unicode white space, which a
// field may not begin with unquoted. Inline: asked of nearly every field.
inline bool StartsWithSpace(std::string_view field) {
  if (field.empty()) return false;
  // Only an ASCII space, a control in \t..\r or the lead bytes C2
  // (U+0085, U+00A0), E1 (U+1680), E2 (U+2000..U+205F) and E3 (U+3000) may
  // begin a white-space character.
  const auto first = static_cast<unsigned char>(field[0]);
  return (first == ' ' || (first >= '\t' && first <= '\r') || first == 0xC2 ||
          (first >= 0xE1 && first <= 0xE3)) &&
         unicode::StartsWithSpace(field);
}

// Whether `field` needs quotes for what it is as a whole rather than for a
// byte in it: a leading white space, or being exactly "\\.". NeedsQuotes is
// this or a comma, quote, CR or LF anywhere.
inline bool NeedsQuotesWhole(std::string_view field) {
  return StartsWithSpace(field) || field == "\\.";
}

// Appends one field, quoted (inner quotes doubled) when NeedsQuotes says so.
void AppendField(std::string_view field, std::string* out);

// Appends one record: the fields quoted where needed (inner quotes doubled),
// joined by ",", then LF. No fields give a lone LF; a record whose only field
// is empty is written as "" so that it does not read as a blank line.
void AppendRecord(std::span<const std::string> fields, std::string* out);

// Ends the record of `field_count` fields that starts at `record_start` in
// `out`: a lone empty field becomes "" (a blank line would be skipped by
// readers), then LF.
void EndRecord(size_t field_count, size_t record_start, std::string* out);

}  // namespace csv

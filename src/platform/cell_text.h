// Cell text: how a JSON value reads as plain text in a table cell. Written
// here because the exact rendering (number forms, map[...] and [...]) is this
// tool's own format.
#pragma once

#include <string>
#include <string_view>


namespace cell_text {

// Appends the text of a double: "0" / "-0" for zeros; otherwise the shortest
// digits that round-trip, in fixed form when the decimal exponent E is in
// -4..5 and as d.ddde±XX otherwise.
void AppendDouble(double x, std::string* out);

// Appends the text of a JSON number literal. An integer literal (no fraction,
// no exponent) keeps its own significant digits, laid out by the same rule as
// AppendDouble; any other literal is rendered from its nearest double. The
// literal must be valid JSON and fit a double.
void AppendNumber(std::string_view literal, std::string* out);
// AppendNumber for a literal that ScanNumber has found is not rendered verbatim.
void AppendOtherNumber(std::string_view literal, std::string* out);
// AppendNumber for an integer literal (no fraction, no exponent).
void AppendInteger(std::string_view literal, std::string* out);

// The length of the JSON number literal that starts `text` (from a validated
// document), and in `*verbatim` whether AppendNumber renders that literal
// unchanged, such as "42" or "0.25" (false may also be said of some it renders
// unchanged), found in one pass: an integer of at most six digits, or a
// decimal of at most 15 digits without trailing zeros whose first
// significant digit is among the six before the point or the first four
// after it. Such digits round-trip through their double and lay out in fixed
// form exactly as written (a JSON literal has no leading zeros). Where
// `integer` is given, it says whether the literal has neither fraction nor
// exponent. Inline: run for every number of every row.
inline size_t ScanNumber(std::string_view text, bool* verbatim, bool* integer = nullptr) {
  const char* const p = text.data();
  const size_t n = text.size();
  const auto digit = [&](size_t i) { return i < n && p[i] >= '0' && p[i] <= '9'; };
  size_t i = n > 0 && p[0] == '-' ? 1 : 0;
  const size_t sign = i;
  while (digit(i)) ++i;
  bool ok = i - sign >= 1 && i - sign <= 6;
  if (integer != nullptr) *integer = i == n || (p[i] != '.' && p[i] != 'e' && p[i] != 'E');
  if (i < n && p[i] == '.') {
    const size_t point = i++;
    while (digit(i)) ++i;
    ok = ok && i > point + 1 && i - sign - 1 <= 15 && p[i - 1] != '0';
    if (ok && p[sign] == '0') {  // "0.": at most three zeros before the first digit
      size_t k = point + 1;
      while (p[k] == '0') ++k;
      ok = k - (point + 1) <= 3;
    }
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    ok = false;
    ++i;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    while (digit(i)) ++i;
  }
  *verbatim = ok;
  return i;
}

// True for a number literal that AppendNumber renders unchanged (see
// ScanNumber).
inline bool IsVerbatimNumber(std::string_view literal) {
  bool verbatim;
  return ScanNumber(literal, &verbatim) == literal.size() && verbatim;
}

// Appends the cell text of a JSON value (raw text from a validated document):
// strings decoded and unquoted, numbers by AppendNumber, "true"/"false",
// "<nil>" for null, "map[k:v ...]" with keys in byte order (a repeated key
// keeps its later value), "[v ...]" for arrays.
void AppendValue(std::string_view value, std::string* out);

// The cell text of a value as JSON ("cell_values": "json"), for both
// writers: a string decoded as AppendValue does, a number's literal as
// written, "true"/"false", nothing for null, an array or object by
// AppendCompactJson.
void AppendJsonValue(std::string_view value, std::string* out);

// Appends an array or object (raw text from a validated document) as JSON
// text without the white space outside strings: members in the order
// written, repeated keys kept, strings as written with their escapes; each
// byte that does not begin a valid UTF-8 sequence becomes U+FFFD, so the
// result is valid JSON of the same value. `valid_utf8`: the text is known
// to be valid UTF-8, and is not checked again.
void AppendCompactJson(std::string_view value, std::string* out, bool valid_utf8 = false);

// Whether a JSON number literal becomes a numeric workbook cell: at most 15
// significant digits (leading and trailing zeros not counted), and a
// magnitude of 0 or from 2.2250738585072014e-308 to 9.99999999999999e307,
// which a spreadsheet keeps exactly as written.
bool IsSpreadsheetNumber(std::string_view literal);

}  // namespace cell_text

// Cell text: how a JSON value reads as plain text in a table cell. Written
// here because the exact rendering (number forms, map[...] and [...]) is this
// tool's own format.
#pragma once

#include <string>
#include <string_view>

#include "platform/simd.h"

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

// ScanNumber for a literal of a validated document with sixteen bytes
// readable from its start, all sixteen compared at once; 0, nothing set,
// where the literal runs that far (ScanNumber then measures it).
inline size_t ScanShortNumber(const char* p, bool* verbatim, bool* integer) {
  const simd::Block v = simd::Block::Load(p);
  const simd::Mask points = v.EqualAny('.');
  const simd::Mask exponents = v.EqualAny('e', 'E');
  // A literal is followed by white space, a comma or a closing bracket.
  const unsigned length = simd::First(~(v.Digits() | points | exponents | v.EqualAny('+', '-')));
  if (length >= simd::kWidth) return 0;
  const simd::Mask in = simd::Before(length);
  const unsigned sign = p[0] == '-' ? 1 : 0;
  if ((exponents & in) != 0) {
    *verbatim = false;
    *integer = false;
    return length;
  }
  if ((points & in) == 0) {
    *verbatim = length - sign <= 6;  // a literal has a digit
    *integer = true;
    return length;
  }
  *integer = false;
  const unsigned point = simd::First(points);
  // Shorter than sixteen bytes, the literal has at most fifteen digits.
  bool ok = point - sign >= 1 && point - sign <= 6 && length > point + 1 && p[length - 1] != '0';
  if (ok && p[sign] == '0') {  // "0.": at most three zeros before the first digit
    ok = simd::First(~(v.EqualAny('0') >> (point + 1))) <= 3;
  }
  *verbatim = ok;
  return length;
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

}  // namespace cell_text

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

// True for a number literal that AppendNumber renders as it stands, such as
// "42" or "0.25"; false may also be said of some that it renders unchanged.
bool IsOwnNumberText(std::string_view literal);

// Appends the cell text of a JSON value (raw text from a validated document):
// strings decoded and unquoted, numbers by AppendNumber, "true"/"false",
// "<nil>" for null, "map[k:v ...]" with keys in byte order (a repeated key
// keeps its later value), "[v ...]" for arrays.
void AppendValue(std::string_view value, std::string* out);

}  // namespace cell_text

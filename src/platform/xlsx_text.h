// How cell texts and cell references are spelled inside the workbook's XML.
// Pure functions: safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xlsx {

// `text` as the workbook stores it: each invalid UTF-8 byte and each character
// XML cannot carry (controls other than tab, LF and CR; U+FFFE; U+FFFF)
// becomes U+FFFD. Returns `text` itself when nothing changes, otherwise a view
// of `*scratch`, which is overwritten.
std::string_view SanitizeText(std::string_view text, std::string* scratch);

// True when SanitizeText would return `text` itself.
bool IsSanitized(std::string_view text);

// Appends sanitized `text` as element content: & < > as entities, CR as a
// character reference (a parser would read a raw CR as LF), and the "_" that
// opens a literal "_xHHHH_" or "_XHHHH_" as "_x005F_", since spreadsheet
// applications decode "_xHHHH_" (and some readers "_XHHHH_") as the character
// HHHH.
void AppendXmlText(std::string_view text, std::string* out);

// True when a <t> element holding `text` must say xml:space="preserve": the
// text starts or ends with white space or holds a tab or line break.
bool NeedsSpacePreserved(std::string_view text);

// True when sanitized `text` goes into a <t> element unchanged: it holds
// none of & < > _ and no tab, LF or CR, and starts and ends with no space.
// Most cell texts do, and this is quicker than asking the two functions above.
bool IsPlainXmlText(std::string_view text);

// Appends the letters of the column with 0-based `index`: A, …, Z, AA, …, XFD.
void AppendColumnName(int64_t index, std::string* out);

}  // namespace xlsx

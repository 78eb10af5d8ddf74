// Byte classes shared by the files of the JSON reader.
#pragma once

namespace json {

// JSON white space: space, tab, LF and CR only.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace json

// UTF-8 decoding and the Unicode white-space class.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace unicode {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code;  // the character, or kReplacement when `valid` is false
  size_t length;  // bytes taken: 1 for an invalid byte
  bool valid;
};

// Decodes the character at the start of `s` (which must not be empty).
// Overlong forms, surrogates and values above U+10FFFF are invalid; an invalid
// sequence consumes exactly one byte.
Decoded DecodeUtf8(std::string_view s);

// Appends the UTF-8 form of `code` (a scalar value) to `out`.
void AppendUtf8(char32_t code, std::string* out);

// True for the characters with the Unicode White_Space property.
bool IsSpace(char32_t code);

// True when the first character of `s` is valid UTF-8 and white space.
bool StartsWithSpace(std::string_view s);

// `s` without leading and trailing white space (by IsSpace).
std::string_view TrimSpace(std::string_view s);

}  // namespace unicode

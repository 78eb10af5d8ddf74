/*
 * Converts between UTF-8 bytes and code points one character at a time, and trims white space by
 * decoding at both ends of a text. Trimming stops at the first invalid sequence, so broken bytes
 * stay in the result. Validating a whole text goes to simdjson instead.
 */
#include "platform/unicode.h"

#include <simdjson.h>

namespace unicode {

Decoded DecodeUtf8(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1, true};
  const Decoded bad{kReplacement, 1, false};
  size_t need;
  char32_t code;
  char32_t min;
  // C0 and C1 could only begin overlong forms, and F5 upward only values past U+10FFFF; they end
  // as bad, like a stray continuation byte.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1, code = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2, code = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3, code = c0 & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  // `need` leaves out the lead byte, so E2 82 alone (size 2, need 2) is cut short.
  if (s.size() <= need) return bad;
  for (size_t i = 1; i <= need; ++i) {
    if ((b(i) & 0xC0) != 0x80) return bad;
    // For E2 82 AC the code grows from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (b(i) & 0x3F);
  }
  // `min` catches overlong forms: E0 80 80 gives 0, below 0x800.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return bad;
  return {code, need + 1, true};
}

void AppendUtf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool StartsWithSpace(std::string_view s) {
  if (s.empty()) return false;
  const Decoded d = DecodeUtf8(s);
  return d.valid && IsSpace(d.code);
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  while (StartsWithSpace(s)) s.remove_prefix(DecodeUtf8(s).length);
  // Walk back to the start of the last character, then test it.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    // A sequence has at most three continuation bytes, so the walk back stops after three steps.
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Decoded d = DecodeUtf8(s.substr(start));
    // The character must end exactly at the end of `s`: in a space followed by a stray 80, the
    // space decodes with length 1 of 2, so nothing is trimmed.
    if (!d.valid || start + d.length != s.size() || !IsSpace(d.code)) break;
    s.remove_suffix(d.length);
  }
  return s;
}

bool IsValidUtf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

}  // namespace unicode

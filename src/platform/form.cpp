/*
 * Converts single form components to and from their escaped text, byte by byte, with no regard to
 * character encoding.
 */
#include "platform/form.h"

#include "platform/ascii.h"

namespace form {

std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Unsigned, since a negative char would index the digit table below zero; byte 0xC3 becomes
    // "%C3".
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out.push_back(c);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHexDigits[b >> 4]);
      out.push_back(kUpperHexDigits[b & 0xF]);
    }
  }
  return out;
}

size_t Unescape(std::string_view s, std::string* out) {
  out->clear();
  size_t malformed = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out->push_back(' ');
    } else if (s[i] != '%') {
      out->push_back(s[i]);
    } else if (i + 2 < s.size() && IsHexDigit(s[i + 1]) && IsHexDigit(s[i + 2])) {
      out->push_back(static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2])));
      i += 2;
    } else {
      // Only this "%" is copied and scanning resumes right after it: "%%41" decodes to "%A" and
      // returns 0.
      if (malformed == std::string_view::npos) malformed = i;
      out->push_back(s[i]);
    }
  }
  return malformed;
}

}  // namespace form

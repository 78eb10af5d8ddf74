/*
 * Makes a text unambiguous on a terminal by walking it one decoded character at a time and picking
 * the first case that applies. Validity is tested before the character's value, so a malformed
 * byte is shown as the byte it is.
 */
#include "platform/quote.h"

#include "platform/ascii.h"
#include "platform/unicode.h"

namespace console {

namespace {

// Characters outside ASCII that show nothing or steer the layout.
bool Invisible(char32_t c) {
  if (c >= 0x80 && c <= 0x9F) return true;         // C1 controls
  if (c != ' ' && unicode::IsSpace(c)) return true;  // every space but U+0020
  switch (c) {
    case 0xAD: case 0x061C: case 0x180E: case 0xFEFF:
      return true;
    default:
      break;
  }
  // Zero-width and direction marks, annotation marks, noncharacters and private use. The mask
  // finds the last two code points of every plane: 0x1FFFF & 0xFFFE is 0xFFFE.
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c & 0xFFFE) == 0xFFFE || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    const unicode::Decoded d = unicode::DecodeUtf8(s);
    const char32_t c = d.code;
    if (!d.valid) {
      AppendHexEscape("\\x", static_cast<unsigned char>(s[0]), 2, &out);
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x80) {
      // Control characters and 0x7F arrive here; those without a short escape take the hexadecimal
      // one.
      switch (c) {
        case '\a': out.append("\\a"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\v': out.append("\\v"); break;
        default: AppendHexEscape("\\x", static_cast<unsigned>(c), 2, &out);
      }
    } else if (Invisible(c)) {
      // Each form has a fixed number of digits, so a digit that follows in the text is not read as
      // part of the escape.
      if (c < 0x10000) {
        AppendHexEscape("\\u", static_cast<unsigned>(c), 4, &out);
      } else {
        AppendHexEscape("\\U", static_cast<unsigned>(c), 8, &out);
      }
    } else {
      out.append(s.substr(0, d.length));
    }
    // The length must be at least 1 even for an invalid byte, or the loop would not end.
    s.remove_prefix(d.length);
  }
  out.push_back('"');
  return out;
}

}  // namespace console

/*
 * Text passes through here in two stages: it is first made valid for XML, then escaped as element
 * content. KeptPrefix does the scan that IsSanitized and SanitizeText share, so text that needs no
 * change is never copied. AppendXmlText and the two predicates after it look at single bytes and
 * do not validate, so they belong after sanitizing. No state is kept between calls; results go to
 * the caller's strings.
 */
#include "platform/xlsx_text.h"


#include "platform/ascii.h"
#include "platform/unicode.h"

namespace xlsx {
namespace {

// Bytes that pass through unchanged: printable ASCII, tab, LF and CR.
bool IsPlainByte(unsigned char c) {
  return (c >= 0x20 && c < 0x80) || c == '\t' || c == '\n' || c == '\r';
}

bool IsXmlChar(char32_t code) {
  return code >= 0x20 ? code != 0xFFFE && code != 0xFFFF
                      : code == '\t' || code == '\n' || code == '\r';
}

// True when `text` at `i` reads "_xHHHH_" or "_XHHHH_" (some readers decode both).
bool IsEscapeLike(std::string_view text, size_t i) {
  // The length test comes first because it keeps every index up to i + 6 inside the text; callers
  // pass an `i` below text.size(), so the subtraction cannot wrap.
  if (text.size() - i < 7 || (text[i + 1] != 'x' && text[i + 1] != 'X') || text[i + 6] != '_') {
    return false;
  }
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!IsHexDigit(text[k])) return false;
  }
  return true;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }


// Where the first character of `text` that SanitizeText replaces begins
// (text.size() when there is none): a control byte other than tab, LF and
// CR, invalid UTF-8, or U+FFFE / U+FFFF.
size_t KeptPrefix(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (!IsPlainByte(c)) return i;
      ++i;
      continue;
    }
    const size_t length = unicode::ValidLength(p + i, n - i);
    if (length == 0) return i;
    // U+FFFE and U+FFFF are well-formed UTF-8 (EF BF BE and EF BF BF), so the length check accepts
    // them and they are caught here.
    if (length == 3 && c == 0xEF && p[i + 1] == 0xBF && p[i + 2] >= 0xBE) return i;
    i += length;
  }
  return n;
}

}  // namespace

bool IsSanitized(std::string_view text) { return KeptPrefix(text) == text.size(); }

std::string_view SanitizeText(std::string_view text, std::string* scratch) {
  size_t i = KeptPrefix(text);
  if (i == text.size()) return text;

  // `text` must not view `*scratch`: the loop goes on reading `text` after this overwrites the
  // string.
  scratch->assign(text.substr(0, i));
  while (i < text.size()) {
    const unicode::Decoded d = unicode::DecodeUtf8(text.substr(i));
    if (d.valid && IsXmlChar(d.code)) {
      scratch->append(text.substr(i, d.length));
    } else {
      unicode::AppendUtf8(unicode::kReplacement, scratch);
    }
    i += d.length;
  }
  return *scratch;
}

void AppendXmlText(std::string_view text, std::string* out) {
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view replacement;
    switch (text[i]) {
      case '&': replacement = "&amp;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '\r': replacement = "&#xD;"; break;
      case '_':
        // Only the opening underscore is replaced: "_x0041_" becomes "_x005F_x0041_", which
        // decodes back to the literal text.
        if (IsEscapeLike(text, i)) replacement = "_x005F_";
        break;
      default: break;
    }
    if (replacement.empty()) continue;
    out->append(text.substr(run, i - run));
    out->append(replacement);
    run = i + 1;
  }
  out->append(text.substr(run));
}

bool NeedsSpacePreserved(std::string_view text) {
  if (text.empty()) return false;
  if (IsXmlSpace(text.front()) || IsXmlSpace(text.back())) return true;
  for (const char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') return true;
  }
  return false;
}

bool IsPlainXmlText(std::string_view text) {
  if (text.empty()) return true;
  // Spaces alone are tested at the ends, since the loop rejects tab, LF and CR anywhere.
  if (text.front() == ' ' || text.back() == ' ') return false;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '&' || c == '<' || c == '>' || c == '_') return false;
  }
  return true;
}

void AppendColumnName(int64_t index, std::string* out) {
  char letters[16];  // enough for any int64_t
  int n = 0;
  // Letters act as digits 1 to 26 with no zero, hence the minus one at each step. Index 27 starts
  // at rest 28, gives 'B', then rest 1 gives 'A', and reversing yields "AB". A negative index
  // appends nothing.
  for (int64_t rest = index + 1; rest > 0; rest = (rest - 1) / 26) {
    letters[n++] = static_cast<char>('A' + (rest - 1) % 26);
  }
  while (n > 0) out->push_back(letters[--n]);
}

}  // namespace xlsx

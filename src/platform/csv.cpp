#include "platform/csv.h"

#include <array>
#include <cstring>

#include "platform/unicode.h"

namespace csv {
namespace {

// Bytes that force quoting wherever they appear in a field.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> table{};
  table[static_cast<unsigned char>(',')] = true;
  table[static_cast<unsigned char>('"')] = true;
  table[static_cast<unsigned char>('\r')] = true;
  table[static_cast<unsigned char>('\n')] = true;
  return table;
}();

// True when the first byte may begin a white-space character: an ASCII space
// or control in \t..\r, or any non-ASCII lead byte.
bool MayStartWithSpace(unsigned char first) {
  return first == ' ' || (first >= '\t' && first <= '\r') || first >= 0x80;
}

void AppendQuoted(std::string_view field, std::string* out) {
  out->push_back('"');
  const char* p = field.data();
  const char* end = p + field.size();
  while (const void* hit = std::memchr(p, '"', static_cast<size_t>(end - p))) {
    const char* quote = static_cast<const char*>(hit);
    out->append(p, static_cast<size_t>(quote - p + 1));
    out->push_back('"');
    p = quote + 1;
  }
  out->append(p, static_cast<size_t>(end - p));
  out->push_back('"');
}

}  // namespace

bool NeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (MayStartWithSpace(static_cast<unsigned char>(field[0])) &&
      unicode::StartsWithSpace(field)) {
    return true;
  }
  if (field == "\\.") return true;
  for (const char c : field) {
    if (kSpecial[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

bool IsPlainField(std::string_view field) {
  size_t i = 0;
  while (i < field.size()) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == '\\' || kSpecial[c]) return false;
      ++i;
      continue;
    }
    const unicode::Decoded d = unicode::DecodeUtf8(field.substr(i));
    if (!d.valid) return false;
    i += d.length;
  }
  if (field.empty()) return true;
  const unsigned char first = static_cast<unsigned char>(field[0]);
  return !(MayStartWithSpace(first) && unicode::StartsWithSpace(field));
}

void AppendField(std::string_view field, std::string* out) {
  if (NeedsQuotes(field)) {
    AppendQuoted(field, out);
  } else {
    out->append(field);
  }
}

void AppendRecord(std::span<const std::string> fields, std::string* out) {
  // A lone empty field would make a blank line, which readers skip.
  if (fields.size() == 1 && fields[0].empty()) {
    out->append("\"\"\n");
    return;
  }
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) out->push_back(',');
    first = false;
    AppendField(field, out);
  }
  out->push_back('\n');
}

}  // namespace csv

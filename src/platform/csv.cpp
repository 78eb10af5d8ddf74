/*
 * Writes CSV records, quoting a field only where NeedsQuotes asks for it. AppendRecord joins the
 * fields with commas and EndRecord closes the line; a caller that appends fields itself must add
 * the commas and pass EndRecord the output size from before the first field.
 */
#include "platform/csv.h"

#include <algorithm>
#include <array>
#include <cstring>


#include "platform/unicode.h"

namespace csv {
namespace {

// Bytes that force quoting wherever they appear in a field.
bool IsSpecial(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

void AppendQuoted(std::string_view field, std::string* out) {
  out->push_back('"');
  const char* p = field.data();
  const char* end = p + field.size();
  // Each stretch is copied up to and including its quote, then the quote is added again: a"b comes
  // out as "a""b".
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
  if (NeedsQuotesWhole(field)) return true;
  size_t i = 0;
  for (; i < field.size(); ++i) {
    if (IsSpecial(field[i])) return true;
  }
  return false;
}

void AppendField(std::string_view field, std::string* out) {
  if (NeedsQuotes(field)) {
    AppendQuoted(field, out);
  } else {
    out->append(field);
  }
}

void AppendRecord(std::span<const std::string> fields, std::string* out) {
  const size_t start = out->size();
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) out->push_back(',');
    first = false;
    AppendField(field, out);
  }
  EndRecord(fields.size(), start, out);
}

void EndRecord(size_t field_count, size_t record_start, std::string* out) {
  // A record of one empty field would otherwise be a blank line, which readers may skip; two empty
  // fields already leave a comma.
  if (field_count == 1 && out->size() == record_start) out->append("\"\"");
  out->push_back('\n');
}

}  // namespace csv

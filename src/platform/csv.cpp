#include "platform/csv.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  size_t i = 0;
#if defined(__SSE2__)
  for (; field.size() - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field.data() + i));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    if (_mm_movemask_epi8(hits) != 0) return true;
  }
#endif
  for (; i < field.size(); ++i) {
    if (kSpecial[static_cast<unsigned char>(field[i])]) return true;
  }
  return false;
}

bool IsPlainField(std::string_view field) {
  const auto* p = reinterpret_cast<const unsigned char*>(field.data());
  const size_t n = field.size();
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: a control byte or a byte that needs quotes or
    // stands for an escape ends the search; a block of plain ASCII is passed
    // whole, and non-ASCII bytes go to the byte loop below.
    if (n - i >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i below = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));  // 0x80..0xFF too
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                       _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
      const unsigned bad =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(below, special))) & ~high;
      if (bad != 0) return false;
      if (high == 0) {
        i += 16;
        continue;
      }
      // Its ASCII bytes are fine: only the sequences need checking, and the
      // last may run past the block.
      const size_t block_end = i + 16;
      i += static_cast<size_t>(__builtin_ctz(high));  // the first non-ASCII byte
      while (i < block_end) {
        if (p[i] < 0x80) {
          ++i;
          continue;
        }
        const size_t length = unicode::ValidLength(p + i, n - i);
        if (length == 0) return false;
        i += length;
      }
      continue;
    }
#endif
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c < 0x20 || c == '\\' || kSpecial[c]) return false;
      ++i;
      continue;
    }
    const size_t length = unicode::ValidLength(p + i, n - i);
    if (length == 0) return false;
    i += length;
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

void QuoteFrom(size_t field_start, std::string* out) {
  const std::string_view field(out->data() + field_start, out->size() - field_start);
  if (!NeedsQuotes(field)) return;
  thread_local std::string unquoted;
  unquoted.assign(field);
  out->resize(field_start);
  AppendQuoted(unquoted, out);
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
  if (field_count == 1 && out->size() == record_start) out->append("\"\"");
  out->push_back('\n');
}

}  // namespace csv

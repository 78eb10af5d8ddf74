#include "sdk/csv_rows.h"

#include <algorithm>
#include <cstring>

#include "platform/cell_text.h"
#include "platform/csv.h"
#include "platform/json.h"
#include "platform/simd.h"
#include "platform/unicode.h"
#include "sdk/parse.h"

namespace sdk {

namespace {

// What a scan of a JSON string token found.
struct StringScan {
  size_t length;  // of the token, quotes included; 0 when it cannot be taken raw
  bool comma;     // its text holds a comma
};

// Sixteen bytes of a string's raw text.
struct RawBlock {
  simd::Block v;
  simd::Mask stop;    // where the quotes and backslashes are
  unsigned limit;     // the first of them, or 16
  simd::Mask before;  // the bytes before it
  bool comma;         // one of those is a comma
};

inline RawBlock ReadRawBlock(const char* p) {
  RawBlock b;
  b.v = simd::Block::Load(p);
  b.stop = b.v.EqualAny('"', '\\');
  b.limit = b.stop != 0 ? simd::First(b.stop) : simd::kWidth;
  b.before = simd::Before(b.limit);
  b.comma = (b.v.EqualAny(',') & b.before) != 0;
  return b;
}

// ScanRawString from byte `i` on (a character boundary, the bytes before it
// checked; `comma`: they hold one), checking UTF-8 one sequence at a time:
// for what the block check leaves to it.
StringScan ScanRawStringFrom(const char* p, size_t n, size_t i, bool comma) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  size_t checked = i;  // UTF-8 is checked up to here
  for (; n - i >= simd::kWidth; i += simd::kWidth) {
    const RawBlock b = ReadRawBlock(p + i);
    comma |= b.comma;
    if (const simd::Mask high = b.v.High() & b.before; high != 0) {
      // Sequences are checked byte by byte; one may run past the block.
      const size_t end = i + b.limit;
      size_t j = std::max(checked, i + simd::First(high));
      while (j < end) {
        if (u[j] < 0x80) {
          ++j;
          continue;
        }
        const size_t length = unicode::ValidLength(u + j, n - j);
        if (length == 0) return {0, false};
        j += length;
      }
      checked = j;
    }
    if (b.stop != 0) {
      i += b.limit;
      return u[i] == '"' ? StringScan{i + 1, comma} : StringScan{0, false};
    }
  }
  for (; i < n; ++i) {
    const unsigned char c = u[i];
    if (c == '"') return {i + 1, comma};
    if (c == '\\') return {0, false};
    if (c == ',') comma = true;
    if (c >= 0x80 && i >= checked) {
      const size_t length = unicode::ValidLength(u + i, n - i);
      if (length == 0) return {0, false};
      checked = i + length;
    }
  }
  return {0, false};  // not reached in a validated text
}

// Scans the string token at the start of `p` (`n` bytes of validated text
// from its opening quote on) for its closing quote. The text between the
// quotes is the cell text, verbatim, when it holds no escape and is valid UTF-8;
// otherwise the length is 0 and the token must be decoded. Sixteen bytes are
// looked at a time, their UTF-8 checked together.
StringScan ScanRawString(const char* p, size_t n) {
  bool comma = false;
  simd::Mask carry = 0;  // continuation bytes the next block must start with
  size_t i = 1;
  for (; n - i >= simd::kWidth; i += simd::kWidth) {
    const RawBlock b = ReadRawBlock(p + i);
    comma |= b.comma;
    if ((b.v.High() | carry) != 0 && !unicode::CheckUtf8Block(b.v, b.before, &carry)) {
      break;  // bad, or left to the exact checks
    }
    if (b.stop != 0) {
      i += b.limit;
      return p[i] == '"' ? StringScan{i + 1, comma} : StringScan{0, false};
    }
  }
  // The rest byte by byte: from here where no sequence is open, else from
  // the start. A comma seen in a block left to the byte checks is seen again.
  if (carry == 0) return ScanRawStringFrom(p, n, i, comma);
  return ScanRawStringFrom(p, n, 1, false);
}

// The first quote or backslash at or after byte `i` of a string token's
// text (`n` bytes, which hold one); sets `*comma` where a comma comes first.
inline size_t FindStop(const char* p, size_t n, size_t i, bool* comma) {
  for (; n - i >= simd::kWidth; i += simd::kWidth) {
    const RawBlock b = ReadRawBlock(p + i);
    *comma |= b.comma;
    if (b.stop != 0) return i + b.limit;
  }
  for (; i < n && p[i] != '"' && p[i] != '\\'; ++i) *comma |= p[i] == ',';
  return i;
}

// ScanRawString for a text known to be valid UTF-8: only the closing quote, a
// backslash and commas are looked for.
StringScan ScanValidString(const char* p, size_t n) {
  bool comma = false;
  const size_t i = FindStop(p, n, 1, &comma);
  return i < n && p[i] == '"' ? StringScan{i + 1, comma} : StringScan{0, false};
}

// ScanRawString, or ScanValidString for a text known to be valid UTF-8.
inline StringScan ScanString(const char* p, size_t n, bool valid_utf8) {
  return valid_utf8 ? ScanValidString(p, n) : ScanRawString(p, n);
}

// Copies `length` bytes from `from` (text that ends at `end`) to `to`, which
// has room for sixteen bytes at least: short runs as one block (a copy of a
// fixed size compiles to a few moves).
inline void CopyShort(char* to, const char* from, size_t length, const char* end) {
  if (length <= 16 && end - from >= 16) {
    std::memcpy(to, from, 16);
    return;
  }
  std::memcpy(to, from, length);
}

// The cell text of a number literal that ScanNumber found is not verbatim.
inline void AppendReformattedNumber(std::string_view number, bool integer, std::string* out) {
  if (integer) {
    cell_text::AppendInteger(number, out);
  } else {
    cell_text::AppendOtherNumber(number, out);
  }
}

// The cell texts of the literals, each readable as two blocks of sixteen bytes.
struct Literals {
  char true_text[32] = "true";
  char false_text[32] = "false";
  char nil_text[32] = "<nil>";
  char empty_text[32] = "\"\"";  // the field of an empty string with JSON cell values
};
constexpr Literals kLiterals;

// Whether `a` comes before `b` in byte order. Keys are short and most differ
// in their first byte.
inline bool Precedes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) {
    if (a[k] != b[k]) return static_cast<unsigned char>(a[k]) < static_cast<unsigned char>(b[k]);
  }
  return a.size() < b.size();
}

// The index of the first byte at or after `i` that is not JSON white space.
size_t SkipSpace(const char* p, size_t n, size_t i) {
  while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r')) ++i;
  return i;
}

}  // namespace

CsvRowRenderer::CsvRowRenderer(const Header& header, CellValues cells)
    : members_(header), json_cells_(cells == CellValues::kJson), fields_of_(header.keys.size()) {}

void CsvRowRenderer::FinishField(size_t at, size_t column) {
  const size_t start = at + 1;
  const std::string_view text(fields_.data() + start, fields_.size() - start);
  if (!csv::NeedsQuotes(text)) {
    InScratch(column, start);
    return;
  }
  // Inner quotes are doubled in place, from the end backwards.
  const size_t quotes =
      std::memchr(text.data(), '"', text.size()) == nullptr
          ? 0
          : static_cast<size_t>(std::count(text.begin(), text.end(), '"'));
  if (quotes != 0) {
    const size_t end = fields_.size();
    fields_.resize(end + quotes);
    char* const p = fields_.data();
    size_t to = end + quotes;
    for (size_t from = end; from > start;) {
      const char c = p[--from];
      p[--to] = c;
      if (c == '"') p[--to] = '"';
    }
  }
  fields_[at] = '"';
  fields_.push_back('"');
  InScratch(column, at);
}

void CsvRowRenderer::InScratch(size_t column, size_t at) {
  fields_of_[column] = {nullptr, static_cast<uint32_t>(at),
                        static_cast<uint32_t>(fields_.size() - at)};
}

// Inline in the row's loop, which then keeps its registers from value to
// value: this runs for every value of every row.
__attribute__((always_inline)) inline size_t CsvRowRenderer::RenderValue(std::string_view rest,
                                                                         size_t column) {
  switch (rest[0]) {
    case '"': {
      const StringScan scan = ScanString(rest.data(), rest.size(), valid_utf8_);
      if (scan.length == 0) {
        if (valid_utf8_) return RenderEscapedString(rest, column);
        break;  // decoded below
      }
      const std::string_view raw = rest.substr(1, scan.length - 2);
      if (scan.comma || csv::StartsWithSpace(raw)) {
        const size_t at = fields_.size();
        fields_.push_back('"');
        fields_.append(raw);
        fields_.push_back('"');
        InScratch(column, at);
      } else if (raw.empty() && json_cells_) {
        fields_of_[column] = {kLiterals.empty_text, 1, 2};  // "" is the empty string, not null
      } else {
        // The cell text verbatim, needing no quotes: the field is the row's text.
        fields_of_[column] = {raw.data(), Readable(raw.data()), static_cast<uint32_t>(raw.size())};
      }
      return scan.length;
    }
    case '{':
      if (json_cells_) return RenderCompactJson(rest, column);
      if (const size_t length = RenderFlatObject(rest, column); length != 0) return length;
      break;  // rendered below
    case '[':
      if (json_cells_) return RenderCompactJson(rest, column);
      break;  // rendered below
    // Numbers, booleans and <nil> never need quotes.
    case 't':
      fields_of_[column] = {kLiterals.true_text, 1, 4};
      return 4;
    case 'f':
      fields_of_[column] = {kLiterals.false_text, 1, 5};
      return 5;
    case 'n':
      fields_of_[column] = json_cells_ ? Field() : Field{kLiterals.nil_text, 1, 5};
      return 4;
    default: {
      bool verbatim, integer;
      const std::string_view number = rest.substr(0, cell_text::ScanNumber(rest, &verbatim, &integer));
      if (verbatim || json_cells_) {
        fields_of_[column] = {number.data(), Readable(number.data()),
                              static_cast<uint32_t>(number.size())};
      } else {
        const size_t at = fields_.size();
        AppendReformattedNumber(number, integer, &fields_);
        InScratch(column, at);
      }
      return number.size();
    }
  }
  // An escaped string, an object or an array: its cell text, quoted in place
  // where it must be.
  const size_t length = json::ValueLength(rest);
  const size_t at = fields_.size();
  fields_.push_back('"');  // held for an opening quote
  if (rest[0] == '"') {
    json::AppendString(rest.substr(0, length), &fields_);
  } else {
    formatCellText(rest.substr(0, length), &fields_);
  }
  FinishField(at, column);
  return length;
}

size_t CsvRowRenderer::RenderEscapedString(std::string_view rest, size_t column) {
  const char* const p = rest.data();
  const size_t n = rest.size();
  const size_t at = fields_.size();
  fields_.push_back('"');  // held for an opening quote
  bool special = false;    // a comma, quote, CR or LF: the field is quoted
  size_t i = 1;
  for (;;) {
    // Plain bytes up to the closing quote or the next escape.
    const size_t run = i;
    i = FindStop(p, n, i, &special);
    fields_.append(p + run, i - run);
    if (p[i] == '"') break;
    const size_t from = fields_.size();
    i += json::AppendEscape(rest.substr(i), &fields_);
    // One character has been appended: a quote is doubled where it stands.
    const char c = fields_[from];
    if (c == '"') fields_.push_back('"');
    special |= c == '"' || c == ',' || c == '\n' || c == '\r';
  }
  const std::string_view text(fields_.data() + at + 1, fields_.size() - at - 1);
  if (special || csv::NeedsQuotesWhole(text)) {
    fields_[at] = '"';
    fields_.push_back('"');
    InScratch(column, at);
  } else {
    InScratch(column, at + 1);
  }
  return i + 1;
}

size_t CsvRowRenderer::RenderFlatObject(std::string_view rest, size_t column) {
  const char* const p = rest.data();
  const size_t n = rest.size();
  const size_t at = fields_.size();
  // The cell text is written through a pointer into room enough for it: it
  // is never longer than the object's text and the seven bytes of the quotes,
  // "map[" and "]" (keys and strings lose their quotes, which pays for a
  // null's "<nil>"), and sixteen more let short copies move whole blocks.
  // Only a number that is not its cell text verbatim is appended the usual way.
  fields_.resize(at + n + 8 + 16);
  char* w = fields_.data() + at;
  const auto room = [&](size_t from) {  // from byte `from` of the text on
    const size_t written = static_cast<size_t>(w - fields_.data());
    fields_.resize(written + (n - from) + 8 + 16);
    w = fields_.data() + written;
  };
  const auto put = [&](const char* s, size_t length) {
    CopyShort(w, s, length, p + n);
    w += length;
  };
  *w++ = '"';  // held for an opening quote
  std::memcpy(w, "map[", 4);
  w += 4;
  // Strings taken raw hold no quote and no line break, and the text starts
  // with "map[": only a comma makes the field need quotes.
  bool comma = false;
  size_t i = SkipSpace(p, n, 1);
  if (p[i] != '}') {
    std::string_view previous;
    for (bool first = true;; first = false) {
      const StringScan key = ScanString(p + i, n - i, valid_utf8_);
      const std::string_view name(p + i + 1, key.length == 0 ? 0 : key.length - 2);
      if (key.length == 0 || (!first && !Precedes(previous, name))) {
        fields_.resize(at);  // escaped, repeated or out of order: the general way
        return 0;
      }
      comma |= key.comma;
      if (!first) *w++ = ' ';
      put(name.data(), name.size());
      *w++ = ':';
      i = SkipSpace(p, n, SkipSpace(p, n, i + key.length) + 1);  // past the colon
      switch (p[i]) {
        case '"': {
          const StringScan value = ScanString(p + i, n - i, valid_utf8_);
          if (value.length == 0) {
            fields_.resize(at);
            return 0;
          }
          comma |= value.comma;
          put(p + i + 1, value.length - 2);
          i += value.length;
          break;
        }
        case '{':
        case '[':
          fields_.resize(at);
          return 0;
        case 't':
          std::memcpy(w, "true", 4);
          w += 4;
          i += 4;
          break;
        case 'f':
          std::memcpy(w, "false", 5);
          w += 5;
          i += 5;
          break;
        case 'n':
          std::memcpy(w, "<nil>", 5);
          w += 5;
          i += 4;
          break;
        default: {
          bool verbatim, integer;
          const std::string_view number(p + i, cell_text::ScanNumber(rest.substr(i), &verbatim, &integer));
          i += number.size();
          if (verbatim) {
            put(number.data(), number.size());
          } else {
            fields_.resize(static_cast<size_t>(w - fields_.data()));
            AppendReformattedNumber(number, integer, &fields_);
            w = fields_.data() + fields_.size();
            room(i);
          }
        }
      }
      i = SkipSpace(p, n, i);
      if (p[i] != ',') break;  // the closing brace
      i = SkipSpace(p, n, i + 1);
      previous = name;
    }
  }
  *w++ = ']';
  if (comma) *w++ = '"';
  fields_.resize(static_cast<size_t>(w - fields_.data()));
  InScratch(column, comma ? at : at + 1);
  return i + 1;
}

size_t CsvRowRenderer::RenderCompactJson(std::string_view rest, size_t column) {
  // cell_text::AppendCompactJson, quoted for CSV in the same pass: each quote
  // is doubled as it is written, and the field is quoted when it holds a quote
  // or a comma (white space outside strings is dropped, and JSON holds no raw
  // line break inside them). The value ends where its brackets balance.
  // Measured on the benchmark rows (BM_RenderCsv/json): compacted first and
  // quoted after, 25.9 ms against 19.7 ms for text cells; so, 19.4 against 20.0.
  const auto* const u = reinterpret_cast<const unsigned char*>(rest.data());
  const char* const p = rest.data();
  const size_t n = rest.size();
  const size_t at = fields_.size();
  fields_.resize(at + 64);
  char* w = fields_.data() + at + 1;  // fields_[at] is held for an opening quote
  // Makes room for `more` bytes at w.
  const auto room = [&](size_t more) {
    const size_t written = static_cast<size_t>(w - fields_.data());
    if (fields_.size() - written >= more) return;
    fields_.resize(std::max(2 * fields_.size(), written + more));
    w = fields_.data() + written;
  };
  bool quote = false;
  bool comma = false;
  size_t depth = 0;
  size_t i = 0;
  do {
    room(8);
    const char c = p[i++];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        continue;
      case '{':
      case '[':
        ++depth;
        *w++ = c;
        continue;
      case '}':
      case ']':
        --depth;
        *w++ = c;
        continue;
      case ',':
        comma = true;
        *w++ = c;
        continue;
      case '"':
        break;
      default:
        *w++ = c;
        continue;
    }
    quote = true;
    *w++ = '"';
    *w++ = '"';
    for (;;) {  // the string's text, up to its closing quote
      room(8);  // for an escape, or the closing quote
      size_t stop = i;
      if (valid_utf8_) {
        stop = FindStop(p, n, i, &comma);
        room(stop - i + 8);
        std::memcpy(w, p + i, stop - i);
        w += stop - i;
      } else {
        while (p[stop] != '"' && p[stop] != '\\') {
          room(8);
          if (u[stop] < 0x80) {
            comma |= p[stop] == ',';
            *w++ = p[stop++];
            continue;
          }
          const size_t length = unicode::ValidLength(u + stop, n - stop);
          if (length == 0) {
            std::memcpy(w, "\xEF\xBF\xBD", 3);  // U+FFFD
            w += 3;
            ++stop;
          } else {
            std::memcpy(w, p + stop, length);
            w += length;
            stop += length;
          }
        }
      }
      i = stop + 1;
      *w++ = p[stop];
      if (p[stop] == '"') {
        *w++ = '"';
        break;
      }
      // An escape: the byte after the backslash never ends the string.
      *w++ = p[i];
      if (p[i] == '"') *w++ = '"';
      ++i;
    }
  } while (depth > 0);
  if (quote || comma) {
    fields_[at] = '"';
    *w++ = '"';
  }
  fields_.resize(static_cast<size_t>(w - fields_.data()));
  InScratch(column, quote || comma ? at : at + 1);
  return i;
}

void CsvRowRenderer::Append(std::string_view row, std::string* out) {
  valid_utf8_ = false;
  text_end_ = row.data() + row.size();
  AppendRow(row, out);
}

void CsvRowRenderer::AppendRow(std::string_view row, std::string* out) {
  fields_.clear();
  std::fill(fields_of_.begin(), fields_of_.end(), Field());
  if (json::KindOf(row) == json::Kind::kObject) {  // null: all fields empty
    json::MemberReader m(row);
    members_.StartRow();
    for (size_t column; members_.Next(&m, &column);) m.Skip(RenderValue(m.rest(), column));
  }
  // The record is laid out at once: the fields in header order, commas
  // between them.
  const size_t columns = fields_of_.size();
  size_t size = columns == 0 ? 0 : columns - 1;
  for (const Field& field : fields_of_) size += field.length;
  // Short fields are copied as two blocks of sixteen bytes: the record has
  // that much room after it for a moment, and the row's fields that much
  // after them.
  const size_t start = out->size();
  out->resize(start + size + 32);
  fields_.append(32, '\0');
  char* p = out->data() + start;
  for (size_t column = 0; column < columns; ++column) {
    const Field& field = fields_of_[column];
    if (column > 0) *p++ = ',';
    const bool whole = field.row == nullptr || field.start != 0;
    const char* const from = field.row != nullptr ? field.row : fields_.data() + field.start;
    if (whole && field.length <= 32) {
      std::memcpy(p, from, 32);  // a fixed size: two moves
    } else {
      std::memcpy(p, from, field.length);
    }
    p += field.length;
  }
  out->resize(start + size);
  csv::EndRecord(columns, start, out);
}

void CsvRowRenderer::Append(std::string_view text, std::span<const RowSpan> rows,
                            std::string* out) {
  if (rows.empty()) return;
  // Rows are consecutive: one check covers them and what lies between them.
  const size_t begin = rows.front().offset;
  valid_utf8_ = unicode::IsValidUtf8(
      text.substr(begin, rows.back().offset + rows.back().length - begin));
  text_end_ = text.data() + text.size();
  for (const RowSpan span : rows) AppendRow(text.substr(span.offset, span.length), out);
}

}  // namespace sdk

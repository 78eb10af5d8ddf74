#include "platform/json.h"

#include <charconv>
#include <cstring>
#include <system_error>


#include "platform/ascii.h"
#include "platform/json_bytes.h"
#include "platform/unicode.h"

namespace json {
namespace {

// A string token at the start of `s`: its length (quotes included), and
// whether its content is plain ASCII without escapes, so that it needs no
// decoding. An escape's backslash and the byte after it are passed
// together, so the first quote met outside an escape ends the token.
struct StringToken {
  size_t length;
  bool plain;
};

// From `i`, byte by byte: where the next quote or backslash of `p[0..n)`
// stands (n when none does), noting non-ASCII bytes passed in `*high`.
size_t ScanTail(const char* p, size_t n, size_t i, unsigned* high) {
  for (; i < n && p[i] != '"' && p[i] != '\\'; ++i) {
    *high |= static_cast<unsigned char>(p[i]) & 0x80u;
  }
  return i;
}

StringToken ScanString(std::string_view s) {
  const char* const p = s.data();
  const size_t n = s.size();
  size_t i = 1;
  unsigned high = 0;  // non-zero once a non-ASCII byte is seen
  bool escaped = false;
  while (i < n) {
    i = ScanTail(p, n, i, &high);
    if (i == n) break;
    if (p[i] == '"') return {i + 1, !escaped && high == 0};
    escaped = true;
    i += 2;
  }
  return {n, false};
}

size_t StringLength(std::string_view s) { return ScanString(s).length; }

// Byte classes for skipping over a container without decoding it.
enum : unsigned char { kOther, kQuote, kOpen, kClose };
struct ClassTable {
  unsigned char cls[256];
  constexpr ClassTable() : cls() {
    cls[static_cast<unsigned char>('"')] = kQuote;
    cls[static_cast<unsigned char>('{')] = kOpen;
    cls[static_cast<unsigned char>('[')] = kOpen;
    cls[static_cast<unsigned char>('}')] = kClose;
    cls[static_cast<unsigned char>(']')] = kClose;
  }
};
constexpr ClassTable kClass;

size_t ValueLengthOf(std::string_view s) {
  if (s.empty()) return 0;
  const char first = s[0];
  if (first == '"') return StringLength(s);
  if (first == '{' || first == '[') {
    int depth = 0;
    size_t i = 0;
    while (i < s.size()) {
      switch (kClass.cls[static_cast<unsigned char>(s[i])]) {
        case kOther:
          ++i;
          break;
        case kQuote:
          i += StringLength(s.substr(i));
          break;
        case kOpen:
          ++depth;
          ++i;
          break;
        default:
          ++i;
          if (--depth == 0) return i;
      }
    }
    return s.size();
  }
  // A number or a literal: up to the next delimiter.
  size_t i = 1;
  while (i < s.size() && !IsSpace(s[i]) && s[i] != ',' && s[i] != '}' &&
         s[i] != ']') {
    ++i;
  }
  return i;
}

std::string_view SkipSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  return s.substr(i);
}

// The first byte from `p` on (up to `end`) that is not JSON white space.
const char* SkipSpaceFrom(const char* p, const char* end) {
  while (p != end && IsSpace(*p)) ++p;
  return p;
}

// The UTF-16 unit of the four hex digits at the start of `s` (at least 4 long).
char32_t Hex4(std::string_view s) {
  char32_t unit = 0;
  for (int k = 0; k < 4; ++k) unit = (unit << 4) | static_cast<char32_t>(HexDigitValue(s[k]));
  return unit;
}

bool StartsWithUnicodeEscape(std::string_view s) {
  return s.size() >= 6 && s[0] == '\\' && s[1] == 'u' && IsHexDigit(s[2]) && IsHexDigit(s[3]) &&
         IsHexDigit(s[4]) && IsHexDigit(s[5]);
}

// The power of ten of the leading significant digit of a number literal that
// is not zero, saturating far beyond the double range; 0 for a zero literal.
long long DecimalMagnitude(std::string_view number) {
  size_t i = number.empty() || number[0] != '-' ? 0 : 1;
  long long lead = 0;
  bool found = false;
  size_t int_digits = 0;
  for (; i < number.size() && IsDigit(number[i]); ++i) {
    if (found || number[i] != '0') {
      found = true;
      ++int_digits;
    }
  }
  if (found) lead = static_cast<long long>(int_digits) - 1;
  if (i < number.size() && number[i] == '.') {
    ++i;
    long long zeros = 0;
    for (; i < number.size() && IsDigit(number[i]); ++i) {
      if (!found) {
        if (number[i] == '0') {
          ++zeros;
        } else {
          found = true;
          lead = -(zeros + 1);
        }
      }
    }
  }
  if (!found) return 0;
  long long exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
      negative = number[i] == '-';
      ++i;
    }
    constexpr long long kCap = 1'000'000'000'000LL;
    for (; i < number.size() && IsDigit(number[i]); ++i) {
      if (exponent < kCap) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return lead + exponent;
}

}  // namespace

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "null";
}

std::string_view TrimJsonSpace(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

size_t ValueLength(std::string_view text) { return ValueLengthOf(text); }

MemberReader::MemberReader(std::string_view object)
    : rest_(object.empty() ? object : object.substr(1)) {}

std::string_view DecodeKey(std::string_view token, std::string* scratch) {
  const std::string_view inner = token.substr(1, token.size() >= 2 ? token.size() - 2 : 0);
  if (inner.find('\\') == std::string_view::npos && unicode::IsValidUtf8(inner)) return inner;
  scratch->clear();
  AppendString(token, scratch);
  return *scratch;
}

bool MemberReader::NextKey() {
  const char* const end = rest_.data() + rest_.size();
  const char* p = SkipSpaceFrom(rest_.data(), end);
  if (p != end && *p == ',') p = SkipSpaceFrom(p + 1, end);
  if (p == end || *p != '"') {
    rest_ = std::string_view(p, static_cast<size_t>(end - p));
    return false;
  }
  const StringToken key = ScanString(std::string_view(p, static_cast<size_t>(end - p)));
  key_ = key.plain ? std::string_view(p + 1, key.length - 2)
                   : DecodeKey(std::string_view(p, key.length), &scratch_);
  p = SkipSpaceFrom(p + key.length, end);
  if (p != end && *p == ':') p = SkipSpaceFrom(p + 1, end);
  rest_ = std::string_view(p, static_cast<size_t>(end - p));
  return true;
}

bool MemberReader::NextKeyIs(std::string_view key) {
  const char* const end = rest_.data() + rest_.size();
  const char* p = SkipSpaceFrom(rest_.data(), end);
  if (p != end && *p == ',') p = SkipSpaceFrom(p + 1, end);
  const size_t n = key.size();
  if (static_cast<size_t>(end - p) < n + 2 || p[0] != '"' || p[n + 1] != '"') return false;
  // Keys are short: compared here rather than through a call.
  for (size_t i = 0; i < n; ++i) {
    if (p[i + 1] != key[i]) return false;
  }
  key_ = std::string_view(p + 1, n);
  p = SkipSpaceFrom(p + n + 2, end);
  if (p != end && *p == ':') p = SkipSpaceFrom(p + 1, end);
  rest_ = std::string_view(p, static_cast<size_t>(end - p));
  return true;
}

bool MemberReader::Next() {
  if (!NextKey()) return false;
  value_ = std::string_view(rest_.data(), ValueLengthOf(rest_));
  rest_.remove_prefix(value_.size());
  return true;
}

ElementReader::ElementReader(std::string_view array)
    : rest_(array.empty() ? array : array.substr(1)) {}

bool ElementReader::Next() {
  rest_ = SkipSpace(rest_);
  if (!rest_.empty() && rest_[0] == ',') rest_ = SkipSpace(rest_.substr(1));
  if (rest_.empty() || rest_[0] == ']') return false;
  value_ = rest_.substr(0, ValueLengthOf(rest_));
  rest_.remove_prefix(value_.size());
  return true;
}

size_t AppendEscape(std::string_view s, std::string* out) {
  if (s.size() < 2) return s.size();
  const char e = s[1];
  size_t i = 2;
  switch (e) {
    case 'b': out->push_back('\b'); break;
    case 'f': out->push_back('\f'); break;
    case 'n': out->push_back('\n'); break;
    case 'r': out->push_back('\r'); break;
    case 't': out->push_back('\t'); break;
    case 'u': {
      if (i + 4 > s.size()) return s.size();
      char32_t code = Hex4(s.substr(i));
      i += 4;
      if (code >= 0xD800 && code <= 0xDBFF) {
        const std::string_view next = s.substr(i);
        char32_t low = 0;
        if (StartsWithUnicodeEscape(next)) low = Hex4(next.substr(2));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else {
          code = unicode::kReplacement;
        }
      } else if (code >= 0xDC00 && code <= 0xDFFF) {
        code = unicode::kReplacement;
      }
      unicode::AppendUtf8(code, out);
      break;
    }
    default: out->push_back(e); break;  // '"', '\\' and '/'
  }
  return i;
}

void AppendString(std::string_view value, std::string* out) {
  // The content between the quotes.
  std::string_view s = value;
  if (!s.empty() && s.front() == '"') s.remove_prefix(1);
  if (!s.empty() && s.back() == '"') s.remove_suffix(1);
  out->reserve(out->size() + s.size());
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // Text in a non-Latin script is one sequence after another.
      const auto* u = reinterpret_cast<const unsigned char*>(s.data());
      size_t length;
      while ((length = unicode::ValidLength(u + i, s.size() - i)) != 0) {
        i += length;
        if (i == s.size() || u[i] < 0x80) break;
      }
      if (length != 0) continue;
      out->append(s.data() + run, i - run);
      unicode::AppendUtf8(unicode::kReplacement, out);
      run = ++i;
      continue;
    }
    // An escape.
    out->append(s.data() + run, i - run);
    i += AppendEscape(s.substr(i), out);
    run = i;
  }
  out->append(s.data() + run, s.size() - run);
}

std::string DecodeString(std::string_view value) {
  std::string out;
  AppendString(value, &out);
  return out;
}

bool IsIntegerLiteral(std::string_view number) {
  return number.find_first_of(".eE") == std::string_view::npos;
}

bool ParseInt64(std::string_view number, int64_t* out) {
  if (number.empty() || !IsIntegerLiteral(number)) return false;
  int64_t value = 0;
  const char* end = number.data() + number.size();
  const auto [ptr, ec] = std::from_chars(number.data(), end, value);
  if (ec != std::errc() || ptr != end) return false;
  *out = value;
  return true;
}

bool ParseDouble(std::string_view number, double* out) {
  // A number literal starts with a digit, after an optional minus; this also
  // keeps out the words "inf" and "nan" that from_chars would take.
  const size_t lead = !number.empty() && number[0] == '-' ? 1 : 0;
  if (lead >= number.size() || !IsDigit(number[lead])) return false;
  double value = 0;
  const char* end = number.data() + number.size();
  const auto [ptr, ec] = std::from_chars(number.data(), end, value);
  if (ec == std::errc()) {
    if (ptr != end) return false;
    *out = value;
    return true;
  }
  if (ec != std::errc::result_out_of_range || ptr != end) return false;
  // Out of range either way: too large, or too small for any double.
  if (DecimalMagnitude(number) >= 0) return false;
  *out = number[0] == '-' ? -0.0 : 0.0;
  return true;
}

base::Status MismatchError(std::string_view found, std::string_view location,
                     std::string_view type) {
  std::string text = "json: cannot unmarshal ";
  text += KindName(KindOf(found));
  if (KindOf(found) == Kind::kNumber) {
    text += ' ';
    text += found;
  }
  text += " into ";
  text += location;
  text += " of type ";
  text += type;
  return base::Status::Error(std::move(text));
}

}  // namespace json

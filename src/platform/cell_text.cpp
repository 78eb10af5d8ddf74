#include "platform/cell_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "platform/json.h"
#include "platform/unicode.h"

namespace cell_text {
namespace {

// Appends ±d1.d2…dn × 10^exponent, where `digits` has no leading or trailing
// zeros: fixed form when the exponent is in -4..5, d.ddde±XX otherwise.
void AppendDigits(bool negative, std::string_view digits, int64_t exponent,
                  std::string* out) {
  if (negative) out->push_back('-');
  if (exponent < -4 || exponent >= 6) {
    // d.ddd, then e±XX: put together on the stack when the digits are few.
    char buf[64];
    char* p = buf;
    const bool small = digits.size() <= 32;
    if (small) {
      *p++ = digits[0];
      if (digits.size() > 1) {
        *p++ = '.';
        std::memcpy(p, digits.data() + 1, digits.size() - 1);
        p += digits.size() - 1;
      }
    } else {
      out->push_back(digits[0]);
      out->push_back('.');
      out->append(digits.substr(1));
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    const uint64_t magnitude =
        exponent < 0 ? 0 - static_cast<uint64_t>(exponent) : static_cast<uint64_t>(exponent);
    if (magnitude < 10) *p++ = '0';
    p = std::to_chars(p, buf + sizeof buf, magnitude).ptr;
    out->append(buf, static_cast<size_t>(p - buf));
    return;
  }
  if (exponent < 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-exponent - 1), '0');
    out->append(digits);
    return;
  }
  const size_t integer_digits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= integer_digits) {
    out->append(digits);
    out->append(integer_digits - digits.size(), '0');
    return;
  }
  out->append(digits.substr(0, integer_digits));
  out->push_back('.');
  out->append(digits.substr(integer_digits));
}

// Appends a string, number, boolean or null; false for arrays and objects.
bool AppendScalar(std::string_view value, std::string* out) {
  switch (json::KindOf(value)) {
    case json::Kind::kString:
      json::AppendString(value, out);
      return true;
    case json::Kind::kNumber:
      AppendNumber(value, out);
      return true;
    case json::Kind::kNull:
      out->append("<nil>");
      return true;
    case json::Kind::kBool:
      out->append(value);
      return true;
    case json::Kind::kArray:
    case json::Kind::kObject:
      break;
  }
  return false;
}

// Appends an object whose values are all scalars and whose keys, free of
// escapes, already come in byte order without repeats: the common record,
// laid out in one pass. False, with `out` as it was, for any other value.
bool AppendFlatObject(std::string_view value, std::string* out) {
  if (json::KindOf(value) != json::Kind::kObject) return false;
  const size_t start = out->size();
  out->append("map[");
  json::MemberReader reader(value);
  std::string_view previous;
  bool first = true;
  while (reader.NextKey()) {
    // A plain key is a view into the text; a decoded one is not.
    const std::string_view key = reader.key();
    const std::string_view rest = reader.rest();
    const bool plain = key.data() > value.data() && key.data() < value.data() + value.size();
    if (!plain || (!first && previous.compare(key) >= 0)) {
      out->resize(start);
      return false;
    }
    const size_t length = json::ValueLength(rest);
    if (!first) out->push_back(' ');
    out->append(key);
    out->push_back(':');
    if (!AppendScalar(rest.substr(0, length), out)) {
      out->resize(start);
      return false;
    }
    reader.Skip(length);
    previous = key;
    first = false;
  }
  out->push_back(']');
  return true;
}

constexpr size_t kInText = static_cast<size_t>(-1);

struct Member {
  std::string_view key;
  std::string_view value;
  size_t copy_at;  // where the key lives in Level::copies, or kInText
};

// An array or object being rendered. Values nest up to json::kMaxDepth, so
// open levels are kept on a heap stack rather than the call stack.
struct Level {
  json::ElementReader elements{std::string_view()};  // an array's remaining elements
  std::vector<Member> members;   // an object's members: sorted, one per key
  std::string copies;            // decoded keys that `members` point into
  size_t next = 0;               // the next of `members` to render
  bool is_object = false;
  bool first = true;
};

// The open levels, innermost last. Levels closed earlier are kept for reuse
// with their buffers, so rendering a value allocates nothing once the stack
// has grown to its depth; a deque keeps them (and the keys they point into)
// in place as it grows.
class LevelStack {
 public:
  bool empty() const { return depth_ == 0; }
  void clear() { depth_ = 0; }
  Level& back() { return levels_[depth_ - 1]; }
  void pop_back() { --depth_; }
  Level& push(std::string_view array, bool is_object) {
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[depth_++];
    level.elements = json::ElementReader(array);
    level.members.clear();
    level.copies.clear();
    level.next = 0;
    level.is_object = is_object;
    level.first = true;
    return level;
  }

 private:
  std::deque<Level> levels_;
  size_t depth_ = 0;
};

// Fills level->members from `object`: ordered by key bytes, and for a key
// that repeats only its last member.
void CollectMembers(std::string_view object, Level* level) {
  std::vector<Member>& members = level->members;
  const std::less<const char*> before;
  const char* const text_end = object.data() + object.size();
  json::MemberReader reader(object);
  while (reader.Next()) {
    // A key that held escapes or bad UTF-8 is decoded into the reader and
    // lasts only until the next member, so it is copied.
    const std::string_view key = reader.key();
    const bool in_text = key.empty() || (!before(key.data(), object.data()) &&
                                         !before(text_end, key.data() + key.size()));
    members.push_back({key, reader.value(), in_text ? kInText : level->copies.size()});
    if (!in_text) level->copies.append(key);
  }
  for (Member& m : members) {
    if (m.copy_at != kInText) {
      m.key = std::string_view(level->copies.data() + m.copy_at, m.key.size());
    }
  }
  // Among equal keys the later member's value lies further along the text.
  std::sort(members.begin(), members.end(), [&](const Member& a, const Member& b) {
    if (const int c = a.key.compare(b.key); c != 0) return c < 0;
    return before(a.value.data(), b.value.data());
  });
  size_t kept = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    members[kept++] = members[i];
  }
  members.resize(kept);
}

// Appends a scalar whole, or the opening of an array or object, pushing its
// level.
void Open(std::string_view value, LevelStack* open, std::string* out) {
  if (AppendScalar(value, out)) return;
  if (json::KindOf(value) == json::Kind::kArray) {
    out->push_back('[');
    open->push(value, false);
    return;
  }
  out->append("map[");
  CollectMembers(value, &open->push(std::string_view(), true));
}

}  // namespace

void AppendDouble(double x, std::string* out) {
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  if (!std::isfinite(x)) {
    out->append(buf, result.ptr);
    return;
  }
  if (x == 0) {
    out->append(std::signbit(x) ? "-0" : "0");
    return;
  }
  // buf holds "[-]d[.ddd]e±XX"; gather the digits without the point.
  const char* p = buf;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[24];
  size_t count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  ++p;  // 'e'
  if (*p == '+') ++p;
  int exponent = 0;
  std::from_chars(p, result.ptr, exponent);
  AppendDigits(negative, std::string_view(digits, count), exponent, out);
}

// The significant digits of a number literal's mantissa (the part before
// any exponent), with the decimal exponent of the first of them.
struct Mantissa {
  static constexpr size_t kMaxDigits = 15;
  char digits[kMaxDigits];
  size_t count = 0;      // 0: the mantissa is zero
  int64_t exponent = 0;  // the mantissa is d.ddd × 10^exponent
  size_t end = 0;        // where the mantissa ends: at 'e'/'E' or the literal's end
};

// Reads the mantissa of a JSON number literal; false when it has more than
// Mantissa::kMaxDigits significant digits.
static bool ReadMantissa(std::string_view literal, Mantissa* m) {
  size_t zeros = 0;        // zeros after the last significant digit so far
  int64_t point = 0;       // digits before the point
  int64_t first = -1;      // position of the first significant digit
  int64_t position = 0;    // digits seen, the point not counted
  bool fraction = false;
  size_t i = !literal.empty() && literal[0] == '-' ? 1 : 0;
  for (; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '.') {
      fraction = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (!fraction) ++point;
    if (c == '0') {
      if (first >= 0) ++zeros;
    } else {
      if (first < 0) first = position;
      if (m->count + zeros >= Mantissa::kMaxDigits) return false;
      for (; zeros > 0; --zeros) m->digits[m->count++] = '0';
      m->digits[m->count++] = c;
    }
    ++position;
  }
  m->end = i;
  if (first >= 0) m->exponent = point - 1 - first;
  return true;
}

// A literal written with a fraction and no exponent, of at most 15
// significant digits and far from the ends of the double range: its nearest
// double prints back as exactly those digits (no shorter digits reach the same
// double), so they are laid out without going through the double. False for
// any other literal, which the caller renders from its double.
static bool AppendShortDecimal(std::string_view literal, std::string* out) {
  constexpr int64_t kMaxExponent = 300;
  const bool negative = !literal.empty() && literal[0] == '-';
  Mantissa m;
  if (!ReadMantissa(literal, &m) || m.end != literal.size()) return false;  // long, or an exponent
  if (m.count == 0) {
    out->append(negative ? "-0" : "0");
    return true;
  }
  if (m.exponent > kMaxExponent || m.exponent < -kMaxExponent) return false;
  // In fixed form and without trailing zeros, the literal is rendered verbatim.
  if (m.exponent >= -4 && m.exponent < 6 && literal.back() != '0') {
    out->append(literal);
    return true;
  }
  AppendDigits(negative, std::string_view(m.digits, m.count), m.exponent, out);
  return true;
}

void AppendNumber(std::string_view literal, std::string* out) {
  if (IsVerbatimNumber(literal)) {
    out->append(literal);
    return;
  }
  AppendOtherNumber(literal, out);
}

void AppendInteger(std::string_view literal, std::string* out) {
  const bool negative = !literal.empty() && literal[0] == '-';
  std::string_view digits = literal.substr(negative ? 1 : 0);
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  if (digits.empty()) {
    out->append(negative ? "-0" : "0");
    return;
  }
  const auto exponent = static_cast<int64_t>(digits.size()) - 1;
  while (digits.back() == '0') digits.remove_suffix(1);
  AppendDigits(negative, digits, exponent, out);
}

void AppendOtherNumber(std::string_view literal, std::string* out) {
  bool integer = true;
  for (const char c : literal) {
    if (c == '.' || c == 'e' || c == 'E') {
      integer = false;
      break;
    }
  }
  if (integer) {
    AppendInteger(literal, out);
    return;
  }
  if (AppendShortDecimal(literal, out)) return;
  double x = 0;
  if (!json::ParseDouble(literal, &x)) {
    out->append(literal);  // outside the contract; show the text as written
    return;
  }
  AppendDouble(x, out);
}

void AppendValue(std::string_view value, std::string* out) {
  if (AppendScalar(value, out)) return;
  if (AppendFlatObject(value, out)) return;
  // One stack per thread, reused from value to value.
  thread_local LevelStack open;
  open.clear();
  Open(value, &open, out);
  while (!open.empty()) {
    Level& level = open.back();
    std::string_view child;
    if (level.is_object) {
      if (level.next == level.members.size()) {
        out->push_back(']');
        open.pop_back();
        continue;
      }
      const Member& member = level.members[level.next++];
      if (!level.first) out->push_back(' ');
      out->append(member.key);
      out->push_back(':');
      child = member.value;
    } else {
      if (!level.elements.Next()) {
        out->push_back(']');
        open.pop_back();
        continue;
      }
      if (!level.first) out->push_back(' ');
      child = level.elements.value();
    }
    level.first = false;
    Open(child, &open, out);  // may push a level; `level` stays valid
  }
}

void AppendJsonValue(std::string_view value, std::string* out) {
  switch (json::KindOf(value)) {
    case json::Kind::kString:
      json::AppendString(value, out);
      return;
    case json::Kind::kNull:
      return;
    case json::Kind::kNumber:
    case json::Kind::kBool:
      out->append(value);
      return;
    case json::Kind::kArray:
    case json::Kind::kObject:
      AppendCompactJson(value, out);
      return;
  }
}

void AppendCompactJson(std::string_view value, std::string* out, bool valid_utf8) {
  const auto* const u = reinterpret_cast<const unsigned char*>(value.data());
  const size_t n = value.size();
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  while (i < n) {
    const unsigned char c = u[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      out->append(value.data() + run, i - run);
      run = ++i;
      continue;
    }
    if (c != '"') {
      ++i;
      continue;
    }
    // A string, copied up to its closing quote; an escape's byte after the
    // backslash is never a quote that ends it.
    for (++i; u[i] != '"'; ++i) {
      if (u[i] == '\\') {
        ++i;
      } else if (u[i] >= 0x80 && !valid_utf8) {
        const size_t length = unicode::ValidLength(u + i, n - i);
        if (length == 0) {
          out->append(value.data() + run, i - run);
          unicode::AppendUtf8(unicode::kReplacement, out);
          run = i + 1;
        } else {
          i += length - 1;
        }
      }
    }
    ++i;
  }
  out->append(value.data() + run, n - run);
}

bool IsSpreadsheetNumber(std::string_view literal) {
  Mantissa m;
  if (!ReadMantissa(literal, &m)) return false;
  if (m.count == 0) return true;  // a zero, whatever its exponent
  size_t i = m.end;
  // The literal's own exponent, saturated far beyond the range that counts.
  int64_t exponent = 0;
  if (i < literal.size()) {  // 'e' or 'E'
    ++i;
    const bool negative = literal[i] == '-';
    if (literal[i] == '+' || literal[i] == '-') ++i;
    for (; i < literal.size(); ++i) {
      exponent = std::min<int64_t>(exponent * 10 + (literal[i] - '0'), int64_t{1} << 40);
    }
    if (negative) exponent = -exponent;
  }
  exponent += m.exponent;  // the value is d.ddd × 10^exponent
  if (exponent > 307) return false;  // 15 digits below 10 × 10^307 are at most 9.99999999999999e307
  if (exponent > -308) return true;
  if (exponent < -308) return false;
  // At 10^-308 the digits must reach 2.2250738585072014: at most 15 of
  // them do when they lie above its first ones, as its last two are not zeros.
  constexpr std::string_view kSmallest = "22250738585072014";
  return std::string_view(m.digits, m.count) > kSmallest.substr(0, m.count);
}

}  // namespace cell_text

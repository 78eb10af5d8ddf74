// Validate: the grammar check that every text passes before it is read.
#include "platform/json.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/ascii.h"
#include "platform/json_binder.h"
#include "platform/json_bytes.h"
#include "platform/quote.h"
#include "platform/unicode.h"

namespace json {
namespace {

using bytes::IsDigit;
using bytes::IsSpace;

constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";

// Bytes that may stand unescaped inside a string and need no attention:
// everything from 0x20 up except the quote and the backslash.
struct PlainTable {
  bool plain[256];
  constexpr PlainTable() : plain() {
    for (int c = 0; c < 256; ++c) plain[c] = c >= 0x20 && c != '"' && c != '\\';
  }
};
constexpr PlainTable kPlain;

bool IsPlain(char c) { return kPlain.plain[static_cast<unsigned char>(c)]; }

// A character shown in an error, between single quotes: itself when
// printable, otherwise an escape. `rest` starts at the offending byte.
std::string QuoteChar(std::string_view rest) {
  if (rest[0] == '\'') return "'\\''";
  if (rest[0] == '"') return "'\"'";
  const std::string quoted = console::Quote(rest.substr(0, unicode::DecodeUtf8(rest).length));
  std::string out = "'";
  out.append(quoted, 1, quoted.size() - 2);  // single quotes in place of the double ones
  out += '\'';
  return out;
}

base::Status InvalidChar(std::string_view rest, std::string_view context) {
  std::string text = "invalid character ";
  text += QuoteChar(rest);
  text += ' ';
  text += context;
  return base::Status::Error(std::move(text));
}

// The grammar check. One pass over the bytes; the open containers are kept as
// bits (1 = object) in a fixed array, so nothing is allocated per value.
class Validator {
 public:
  Validator(std::string_view text, std::vector<TopMember>* top, NestedArray* nested)
      : s_(text), top_(top),
        nested_(text.size() <= std::numeric_limits<uint32_t>::max() ? nested : nullptr) {}

  base::Status Run() {
    for (;;) {
      // Here a value must begin.
      SkipSpace();
      if (AtEnd()) return End();
      if (top_ != nullptr && depth_ == 1 && Top()) value_begin_ = i_;
      if (recording_ && depth_ == kElementDepth) BeginElement();
      switch (s_[i_]) {
        case '{': {
          if (!Push(true)) return base::Status::Error("exceeded max depth");
          if (recording_ && depth_ == kElementDepth + 1) key_position_ = 0;
          ++i_;
          SkipSpace();
          if (AtEnd()) return End();
          if (s_[i_] == '}') {
            ++i_;
            Pop();
            break;
          }
          if (base::Status st = ObjectKey(); !st.ok()) return st;
          continue;
        }
        case '[': {
          if (nested_ != nullptr && depth_ == kElementDepth - 1 && (kinds_[0] & 3) == 3 &&
              inner_key_wanted_ && outer_key_wanted_) {
            BeginArray();
          }
          if (!Push(false)) return base::Status::Error("exceeded max depth");
          ++i_;
          SkipSpace();
          if (AtEnd()) return End();
          if (s_[i_] == ']') {
            ++i_;
            if (recording_ && depth_ == kElementDepth) EndArray();
            Pop();
            break;
          }
          continue;
        }
        case '"':
          if (base::Status st = String(); !st.ok()) return st;
          break;
        case 't':
          if (base::Status st = Literal("true"); !st.ok()) return st;
          break;
        case 'f':
          if (base::Status st = Literal("false"); !st.ok()) return st;
          break;
        case 'n':
          if (base::Status st = Literal("null"); !st.ok()) return st;
          break;
        default:
          if (s_[i_] == '-' || IsDigit(s_[i_])) {
            if (base::Status st = Number(); !st.ok()) return st;
            break;
          }
          return Invalid("looking for beginning of value");
      }
      // A value has ended: close containers until one wants another value.
      bool more = false;
      while (!more) {
        if (top_ != nullptr && depth_ == 1 && Top() && value_begin_ != kNone) {
          top_->push_back({s_.substr(key_begin_, key_end_ - key_begin_),
                           s_.substr(value_begin_, i_ - value_begin_)});
          value_begin_ = kNone;
        }
        if (recording_ && depth_ == kElementDepth && element_begin_ != kNone) EndElement();
        SkipSpace();
        if (depth_ == 0) {
          if (AtEnd()) return base::Status();
          return Invalid("after top-level value");
        }
        if (AtEnd()) return End();
        const char c = s_[i_];
        if (Top()) {
          if (c == ',') {
            ++i_;
            SkipSpace();
            if (AtEnd()) return End();
            if (base::Status st = ObjectKey(); !st.ok()) return st;
            more = true;
          } else if (c == '}') {
            ++i_;
            Pop();
          } else {
            return Invalid("after object key:value pair");
          }
        } else {
          if (c == ',') {
            ++i_;
            more = true;
          } else if (c == ']') {
            ++i_;
            if (recording_ && depth_ == kElementDepth) EndArray();
            Pop();
          } else {
            return Invalid("after array element");
          }
        }
      }
    }
  }

 private:
  bool AtEnd() const { return i_ == s_.size(); }
  base::Status End() const { return base::Status::Error(std::string(kUnexpectedEnd)); }
  base::Status Invalid(std::string_view context) const {
    return InvalidChar(s_.substr(i_), context);
  }

  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }

  bool Push(bool object) {
    if (depth_ >= kMaxDepth) return false;
    uint64_t& word = kinds_[depth_ / 64];
    const uint64_t bit = uint64_t{1} << (depth_ % 64);
    word = object ? (word | bit) : (word & ~bit);
    ++depth_;
    return true;
  }
  void Pop() { --depth_; }
  bool Top() const {
    const int d = depth_ - 1;
    return (kinds_[d / 64] >> (d % 64)) & 1;
  }

  // At a non-space byte where an object key must begin: the key, the white
  // space after it and the colon.
  base::Status ObjectKey() {
    if (s_[i_] != '"') return Invalid("looking for beginning of object key string");
    const size_t begin = i_;
    if (recording_ && depth_ == kElementDepth + 1 && key_position_ < previous_keys_.size() &&
        AtToken(previous_keys_[key_position_])) {
      // The previous element's key at this place, byte for byte: the same
      // bytes scan the same, so the key needs no second look.
      i_ += previous_keys_[key_position_++].size();
    } else if (base::Status st = String(); !st.ok()) {
      return st;
    } else if (depth_ == 1) {
      key_begin_ = begin;
      key_end_ = i_;
      if (nested_ != nullptr) outer_key_wanted_ = KeyIs(begin, nested_->outer);
    } else if (nested_ != nullptr) {
      if (depth_ == kElementDepth - 1) {
        inner_key_wanted_ = KeyIs(begin, nested_->inner);
      } else if (recording_ && depth_ == kElementDepth + 1) {
        ElementKey(begin);
      }
    }
    SkipSpace();
    if (AtEnd()) return End();
    if (s_[i_] != ':') return Invalid("after object key");
    ++i_;
    return base::Status();
  }

  base::Status String() {
    ++i_;  // the opening quote
    for (;;) {
#if defined(__SSE2__)
      // Plain bytes sixteen at a time, up to a quote, a backslash or a
      // control byte.
      while (s_.size() - i_ >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + i_));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
        const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))))));
        if (stops != 0) {
          i_ += static_cast<size_t>(__builtin_ctz(stops));
          break;
        }
        i_ += 16;
      }
#endif
      while (i_ < s_.size() && IsPlain(s_[i_])) ++i_;
      if (AtEnd()) return End();
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return base::Status();
      }
      if (c != '\\') return Invalid("in string literal");
      ++i_;
      if (AtEnd()) return End();
      switch (s_[i_]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          ++i_;
          break;
        case 'u':
          ++i_;
          for (int k = 0; k < 4; ++k, ++i_) {
            if (AtEnd()) return End();
            if (!IsHexDigit(s_[i_])) return Invalid("in \\u hexadecimal character escape");
          }
          break;
        default:
          return Invalid("in string escape code");
      }
    }
  }

  base::Status Digits(std::string_view context) {
    if (AtEnd()) return End();
    if (!IsDigit(s_[i_])) return Invalid(context);
    while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    return base::Status();
  }

  base::Status Number() {
    const size_t begin = i_;
    if (s_[i_] == '-') {
      ++i_;
      if (AtEnd()) return End();
      if (!IsDigit(s_[i_])) return Invalid("in numeric literal");
    }
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (base::Status st = Digits("after decimal point in numeric literal"); !st.ok()) return st;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (base::Status st = Digits("in exponent of numeric literal"); !st.ok()) return st;
      if (recording_) CheckRange(begin);
    } else if (recording_ && i_ - begin > 300) {
      CheckRange(begin);
    }
    return base::Status();
  }

  base::Status Literal(std::string_view word) {
    ++i_;  // the first letter chose the word
    for (size_t k = 1; k < word.size(); ++k, ++i_) {
      if (AtEnd()) return End();
      if (s_[i_] != word[k]) {
        std::string context = "in literal ";
        context += word;
        context += " (expecting ";
        context += QuoteChar(word.substr(k));
        context += ')';
        return Invalid(context);
      }
    }
    return base::Status();
  }

  // The recorded array: its elements stand at this depth (top-level object,
  // the object under it, the array).
  static constexpr int kElementDepth = 3;

  // Whether the key token at `begin` (ending at i_) is `name`, as a field's
  // key matches.
  bool KeyIs(size_t begin, std::string_view name) {
    const std::string_view token = s_.substr(begin, i_ - begin);
    if (token.size() == name.size() + 2 && token.substr(1, name.size()) == name) return true;
    return EqualFold(DecodeKey(token, &scratch_), name);
  }

  // At the opening bracket of an array the caller wants: it replaces any
  // recorded before.
  void BeginArray() {
    NestedArray& a = *nested_;
    a.found = true;
    a.begin = i_;
    a.length = 0;
    a.elements.clear();
    a.keys.clear();
    a.first_other = -1;
    a.first_other_kind = Kind::kNull;
    a.bad_number = {};
    keys_.clear();
    previous_keys_.clear();
    element_begin_ = kNone;
    recording_ = true;
  }
  // At the byte after the closing bracket.
  void EndArray() {
    NestedArray& a = *nested_;
    a.length = i_ - a.begin;
    a.keys.assign(keys_.begin(), keys_.end());
    recording_ = false;
  }
  void BeginElement() {
    element_begin_ = i_;
    const char c = s_[i_];
    if (c != '{' && c != 'n' && nested_->first_other < 0) {
      nested_->first_other = static_cast<int64_t>(nested_->elements.size());
      nested_->first_other_kind = KindOf(s_.substr(i_));
    }
  }
  void EndElement() {
    nested_->elements.push_back({static_cast<uint32_t>(element_begin_ - nested_->begin),
                                 static_cast<uint32_t>(i_ - element_begin_)});
    element_begin_ = kNone;
  }
  // Whether the text at i_ starts with `token`, a key token met earlier in
  // the text.
  bool AtToken(std::string_view token) const {
    const size_t n = token.size();
    const size_t left = s_.size() - i_;
#if defined(__SSE2__)
    // The token lies before i_, so 16 bytes from it are inside the text too.
    if (n <= 16 && left >= 16) {
      const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + i_));
      const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(token.data()));
      const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, want)));
      const unsigned needed = (1u << n) - 1;
      return (same & needed) == needed;
    }
#endif
    return left >= n && std::memcmp(s_.data() + i_, token.data(), n) == 0;
  }
  // A key of an object element, whose token ends at i_ and differs from the
  // previous element's at the same place (ObjectKey steps over one that does
  // not): it takes that place, and goes into the set.
  void ElementKey(size_t begin) {
    const std::string_view token = s_.substr(begin, i_ - begin);
    const size_t position = key_position_++;
    if (position < previous_keys_.size()) {
      previous_keys_[position] = token;
    } else {
      previous_keys_.push_back(token);
    }
    keys_.emplace(DecodeKey(token, &scratch_));
  }
  // A number inside the recorded array, from `begin` to i_, that may not
  // fit a double: an exponent or a very long literal.
  void CheckRange(size_t begin) {
    if (!nested_->bad_number.empty()) return;
    const std::string_view number = s_.substr(begin, i_ - begin);
    double ignored;
    if (!ParseDouble(number, &ignored)) nested_->bad_number = number;
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);

  std::string_view s_;
  std::vector<TopMember>* top_;  // null: members are not wanted
  NestedArray* nested_;          // null: no array is wanted
  bool outer_key_wanted_ = false;  // the last key of the top-level object is nested_->outer
  bool inner_key_wanted_ = false;  // the last key one object down is nested_->inner
  bool recording_ = false;         // inside the array being recorded
  size_t element_begin_ = kNone;
  size_t key_position_ = 0;        // of the next key in its element
  std::vector<std::string_view> previous_keys_;  // tokens of the previous element's keys
  std::unordered_set<std::string> keys_;
  std::string scratch_;
  size_t key_begin_ = 0;         // the last key read
  size_t key_end_ = 0;
  size_t value_begin_ = kNone;   // a member value of the top-level object
  size_t i_ = 0;
  int depth_ = 0;
  uint64_t kinds_[(kMaxDepth + 63) / 64] = {};
};

}  // namespace

base::Status Validate(std::string_view text) { return Validator(text, nullptr, nullptr).Run(); }

base::Status ValidateObject(std::string_view text, std::vector<TopMember>* members,
                            NestedArray* array) {
  members->clear();
  if (array != nullptr) *array = NestedArray(array->outer, array->inner);
  return Validator(text, members, array).Run();
}

}  // namespace json

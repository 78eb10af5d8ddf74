// Validate: the grammar check that every text passes before it is read.
#include "platform/json.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/json_binder.h"
#include "platform/json_bytes.h"
#include "platform/quote.h"
#include "platform/simd.h"
#include "platform/unicode.h"

namespace json {
namespace {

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
  // Copied through a pointer the optimiser cannot see into: a literal it
  // copies itself is stored in 16-byte pieces, and the binary would hold a
  // misspelt "invalid characte".
  const char* prefix = "invalid character ";
  asm("" : "+r"(prefix));
  std::string text = prefix;
  text += QuoteChar(rest);
  text += ' ';
  text += context;
  return base::Status::Error(std::move(text));
}

// The grammar check. One pass over the bytes; the open containers are kept as
// bits (1 = object) in a fixed array, so nothing is allocated per value.
class Validator {
 public:
  Validator(std::string_view text, std::vector<TopMember>* top, ArrayListener* array)
      : s_(text), top_(top), array_(array),
        array_depth_(array == nullptr ? -1 : static_cast<int>(array->path().size())) {}

  // After Run failed: the offset of the offending byte, or none (false) for
  // the early end.
  bool Fault(size_t* offset) const {
    if (fault_ == kNone) return false;
    *offset = fault_;
    return true;
  }

  base::Status Run() {
    for (;;) {
      // Here a value must begin.
      SkipSpace();
      if (AtEnd()) return End();
      if (top_ != nullptr && depth_ == 1 && Top()) value_begin_ = i_;
      if (in_array_ && depth_ == array_depth_ + 1) element_begin_ = i_;
      switch (s_[i_]) {
        case '{': {
          if (!Push(true)) return TooDeep();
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
          if (depth_ == array_depth_ && AtArrayPath()) {
            in_array_ = true;
            array_begin_ = i_;
            array_->ArrayBegins(i_);
          }
          if (!Push(false)) return TooDeep();
          ++i_;
          SkipSpace();
          if (AtEnd()) return End();
          if (s_[i_] == ']') {
            ++i_;
            if (in_array_ && depth_ == array_depth_ + 1) EndArray();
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
        if (in_array_ && depth_ == array_depth_ + 1 && element_begin_ != kNone) {
          array_->Element(element_begin_, s_.substr(element_begin_, i_ - element_begin_));
          element_begin_ = kNone;
        }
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
            if (in_array_ && depth_ == array_depth_ + 1) EndArray();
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
  base::Status Invalid(std::string_view context) {
    fault_ = i_;
    return InvalidChar(s_.substr(i_), context);
  }
  base::Status TooDeep() {
    fault_ = i_;
    return base::Status::Error("exceeded max depth");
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
    const bool element_key = in_array_ && depth_ == array_depth_ + 2;
    if (element_key) {
      if (const size_t known = array_->KnownKey(s_.substr(i_)); known > 0) {
        i_ += known;
        return AfterKey();
      }
    }
    if (base::Status st = String(); !st.ok()) return st;
    if (element_key) {
      array_->ElementKey(s_.substr(begin, i_ - begin));
    } else if (depth_ <= array_depth_) {
      PathKey(begin);
    }
    if (top_ != nullptr && depth_ == 1) {
      key_begin_ = begin;
      key_end_ = i_;
    }
    return AfterKey();
  }

  // After a key: the white space and the colon.
  base::Status AfterKey() {
    SkipSpace();
    if (AtEnd()) return End();
    if (s_[i_] != ':') return Invalid("after object key");
    ++i_;
    return base::Status();
  }

  base::Status String() {
    ++i_;  // the opening quote
    for (;;) {
      // Plain bytes sixteen at a time, up to a quote, a backslash or a
      // control byte.
      while (s_.size() - i_ >= simd::kWidth) {
        const simd::Block v = simd::Block::Load(s_.data() + i_);
        const simd::Mask stops = v.Below(0x20) | v.EqualAny('"', '\\');
        if (stops != 0) {
          i_ += simd::First(stops);
          break;
        }
        i_ += simd::kWidth;
      }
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
      if (in_array_) array_->NumberToCheck(s_.substr(begin, i_ - begin));
    } else if (in_array_ && i_ - begin > 300) {
      array_->NumberToCheck(s_.substr(begin, i_ - begin));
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

  // A key of an object at `depth_`, on the way to the array: whether it is
  // the path's key at this depth is noted where every key above was.
  void PathKey(size_t begin) {
    const int d = depth_ - 1;
    const uint64_t above = (uint64_t{1} << d) - 1;
    if ((on_path_ & above) != above) return;
    const std::string_view token = s_.substr(begin, i_ - begin);
    const std::string_view name = array_->path()[static_cast<size_t>(d)];
    const bool same = (token.size() == name.size() + 2 && token.substr(1, name.size()) == name) ||
                      EqualFold(DecodeKey(token, &scratch_), name);
    on_path_ = same ? (on_path_ | (uint64_t{1} << d)) : (on_path_ & ~(uint64_t{1} << d));
  }
  // At an opening bracket at depth_ == array_depth_: whether every container
  // open is an object and every key on the way is the path's.
  bool AtArrayPath() const {
    const uint64_t all = (uint64_t{1} << array_depth_) - 1;
    return (on_path_ & all) == all && (kinds_[0] & all) == all;
  }
  // At the byte after the array's closing bracket.
  void EndArray() {
    in_array_ = false;
    array_->ArrayEnds(i_ - array_begin_);
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);

  std::string_view s_;
  std::vector<TopMember>* top_;  // null: members are not wanted
  ArrayListener* array_;         // null: no array is wanted
  int array_depth_;              // of the array's opening bracket; -1: none wanted
  uint64_t on_path_ = 0;         // bit d: the last key at depth d + 1 is the path's
  bool in_array_ = false;        // inside the array the listener is told of
  size_t array_begin_ = 0;
  size_t element_begin_ = kNone;
  std::string scratch_;
  size_t key_begin_ = 0;         // the last key read
  size_t key_end_ = 0;
  size_t value_begin_ = kNone;   // a member value of the top-level object
  size_t fault_ = kNone;        // where Run's error lies; kNone for the early end
  size_t i_ = 0;
  int depth_ = 0;
  uint64_t kinds_[(kMaxDepth + 63) / 64] = {};
};

}  // namespace

base::Status Validate(std::string_view text, ArrayListener* array) {
  return Validator(text, nullptr, array).Run();
}

base::Status Validate(std::string_view text, ArrayListener* array, size_t* fault) {
  Validator validator(text, nullptr, array);
  base::Status s = validator.Run();
  if (!s.ok()) validator.Fault(fault);
  return s;
}

base::Status ValidateObject(std::string_view text, std::vector<TopMember>* members,
                            ArrayListener* array) {
  members->clear();
  return Validator(text, members, array).Run();
}

}  // namespace json

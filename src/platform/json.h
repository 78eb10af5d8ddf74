// JSON reading, written here because no packaged library keeps each value's
// raw text, binds keys exact-then-case-insensitively and repairs bad UTF-8 the
// way the gateway payloads and the configuration file need.
//
// The model: Validate checks a whole text once; after that, values are plain
// string_views into that text, walked with MemberReader / ElementReader and
// decoded on demand. Nothing builds a tree. Records are bound to C++ structs
// by the field tables of json_binder.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace json {

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

// "null", "bool", "number", "string", "array" or "object".
const char* KindName(Kind kind);

// Deeper nesting than this is rejected by Validate, so the walkers below may
// recurse freely.
constexpr int kMaxDepth = 10000;

// Told by Validate and ValidateObject, in their one pass over a text, of the
// elements of one array in it: the value reached from the top-level value by
// the member keys `path` (each matched as a record's field is, json_binder.h),
// every value on the way an object (at most 63 keys); an empty path names a
// top-level array.
// Of several such arrays, each one starts over, so the last in the text is
// the one told of last. Offsets count from the start of the text.
class ArrayListener {
 public:
  explicit ArrayListener(std::span<const std::string_view> path) : path_(path) {}
  virtual ~ArrayListener() = default;
  std::span<const std::string_view> path() const { return path_; }

  // The array's opening bracket stands at `offset`.
  virtual void ArrayBegins(size_t offset) = 0;
  // At the key of a member of an object element, `rest` the text from the
  // key's opening quote on: the length of the key's token when `rest` starts
  // with a token told to ElementKey earlier in this text (the same bytes
  // check the same, so the key is not checked again); otherwise 0.
  virtual size_t KnownKey(std::string_view rest) = 0;
  // The token (quotes included) of a key of a member of an object element,
  // checked; KnownKey's keys are not told again.
  virtual void ElementKey(std::string_view token) = 0;
  // A number inside the array that may lie beyond the double range: one with
  // an exponent, or longer than 300 bytes.
  virtual void NumberToCheck(std::string_view literal) = 0;
  // One element, its exact text at `offset`.
  virtual void Element(size_t offset, std::string_view element) = 0;
  // The array's text is `length` bytes long, brackets included.
  virtual void ArrayEnds(size_t length) = 0;

 private:
  std::span<const std::string_view> path_;
};

// Checks that `text` holds exactly one JSON value (RFC 8259), optionally
// surrounded by JSON white space (space, tab, LF, CR). Errors:
//   "unexpected end of JSON input"  the text ends before the value is complete
//                                   (the empty text included)
//   "invalid character 'x' looking for beginning of value" and the like: the
//                                   offending character, then what was expected
//   "exceeded max depth"            nesting deeper than kMaxDepth
// `array`, when given, is told of its array in the same pass.
base::Status Validate(std::string_view text, ArrayListener* array = nullptr);

// Validate, setting `*fault` on an error other than the early end to the
// offset in `text` of the offending byte (for "exceeded max depth", of the
// bracket too deep).
base::Status Validate(std::string_view text, ArrayListener* array, size_t* fault);

// One member of a top-level object as ValidateObject met it.
struct TopMember {
  std::string_view key;    // the key's token, quotes included (see DecodeKey)
  std::string_view value;  // the value's exact text
};

// Validate, and for a text that holds an object, its members in text order
// (repeated keys included), found in the same pass; `members` is cleared.
base::Status ValidateObject(std::string_view text, std::vector<TopMember>* members,
                            ArrayListener* array = nullptr);

// The decoded text of a key token (quotes included): a view into the token
// when it holds no escape and is valid UTF-8, else a view of `*scratch`.
std::string_view DecodeKey(std::string_view token, std::string* scratch);

// `text` without the JSON white space around it: space, tab, LF and CR only
// (unicode::TrimUnicodeSpace trims every Unicode white space).
std::string_view TrimJsonSpace(std::string_view text);

// Everything below takes `value`: the exact text of one value (no white space
// around it) inside a text that Validate accepted.

inline Kind KindOf(std::string_view value) {
  if (value.empty()) return Kind::kNull;
  switch (value[0]) {
    case '{': return Kind::kObject;
    case '[': return Kind::kArray;
    case '"': return Kind::kString;
    case 't': case 'f': return Kind::kBool;
    case 'n': return Kind::kNull;
    default: return Kind::kNumber;
  }
}

// The length of the value that starts `text` (a validated text, from the
// value on).
size_t ValueLength(std::string_view text);

// The length of the number literal that starts `text`: ValueLength for a
// number, without the look at what kind of value it is. Sets `*exponent`,
// when given, to whether the literal has an exponent.
inline size_t NumberLength(std::string_view text, bool* exponent = nullptr) {
  bool e = false;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-') continue;
    if ((c | 0x20) != 'e') break;
    e = true;
  }
  if (exponent != nullptr) *exponent = e;
  return i;
}

// The members of an object value, in text order (repeated keys included).
class MemberReader {
 public:
  explicit MemberReader(std::string_view object);
  // Moves to the next member; false after the last one.
  bool Next();
  // The decoded key; valid until the next call to Next().
  std::string_view key() const { return key_; }
  // The raw text of the member's value.
  std::string_view value() const { return value_; }

  // For a caller that reads each value itself: moves to the next member's
  // key and stops at its value, which starts rest(); the caller then calls
  // Skip with the value's length. Next is NextKey and Skip of the value.
  bool NextKey();
  // NextKey for a caller that expects a key: when the next key's token is
  // exactly `key` between quotes, moves to its value and returns true;
  // otherwise returns false and the next key is still to be read. `key` must
  // hold no double quote and no backslash, so that such a token is the whole
  // key and needs no decoding.
  bool NextKeyIs(std::string_view key);
  void Skip(size_t length) { rest_.remove_prefix(length); }
  // What follows the members read so far: after the last one, the closing
  // brace (white space skipped).
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
  std::string_view key_;
  std::string_view value_;
  std::string scratch_;
};

// The elements of an array value, in order.
class ElementReader {
 public:
  explicit ElementReader(std::string_view array);
  bool Next();
  std::string_view value() const { return value_; }
  // After the last element: the closing bracket (white space skipped).
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
  std::string_view value_;
};

// Appends the content of a string value (`value` includes the quotes):
// escapes resolved; each byte that does not begin a valid UTF-8 sequence and
// each unpaired surrogate escape becomes U+FFFD.
void AppendString(std::string_view value, std::string* out);
// Appends what the escape at the start of `s` (a backslash, inside a string's
// text) stands for, as AppendString does; returns the escape's length.
size_t AppendEscape(std::string_view s, std::string* out);
std::string DecodeString(std::string_view value);

// True for a number written without fraction and exponent.
bool IsIntegerLiteral(std::string_view number);
// An integer literal within the signed 64-bit range; false for anything else.
bool ParseInt64(std::string_view number, int64_t* out);
// The double nearest to `number` (ties to even). False when its magnitude is
// beyond the double range; a value too small for a double gives a signed zero.
bool ParseDouble(std::string_view number, double* out);

// The type-mismatch error:
//   "json: cannot unmarshal KIND into LOCATION of type TYPE"
// where KIND is the kind name of `found` (for a number, the kind name, a
// space and its text: "number 2.5"). LOCATION is chosen by the caller, e.g.
// "GlobalConfig.oauth2_config.timeout" or "DataResult.totalNum".
base::Status MismatchError(std::string_view found, std::string_view location,
                     std::string_view type);

}  // namespace json

// Decoding JSON objects into records. A record is described by a table of its
// fields, each a key and what the member's value is bound to:
//
//   const json::Field fields[] = {
//       {"errCode", json::Int64(&r->ErrCode)},
//       {"errMsg", json::String(&r->ErrMsg)},
//   };
//   Status s = json::BindRecord(value, "APIResult", fields);
//
// The rules, the same for every record:
// - A member binds to the field whose key equals its own, else to the first
//   one whose key equals it ignoring letter case (ASCII letters, and KELVIN
//   SIGN and LONG S as k and s). Members that bind to no field are skipped.
// - Members are applied in text order: of two members that bind to one field
//   the later wins, and a repeated nested record is applied over the earlier.
// - Null leaves a field as it is, except a list, which it empties.
// - A value of another kind is a mismatch (MismatchError), and the first one
//   in the text is reported. Its location is the type of the record that
//   holds the field, a dot and the keys from the outermost record on:
//   "DataResult.totalNum", or "OAuth2Config.oauth2_config.timeout" for the
//   field "timeout" of the record under "oauth2_config".
// - A caller that passes BindNotes learns, besides, which members bound to
//   no field and where a mismatch lies.
//
// Every text given here must have passed json::Validate. A Binding points at
// the caller's variables and lives no longer than they do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/status.h"

namespace json {

struct Field;
class MemberPlace;

// What a member's value is bound to; made by the functions below.
struct Binding {
  enum class Kind { kInt64, kBool, kString, kStrings, kRaw, kRecord, kCustom };
  // A custom member: `read(context, value, place, &length)`, where `value`
  // starts at the member's value and runs on to the end of the enclosing
  // object, and `length` is set to the length of the value's text.
  using CustomRead = base::Status (*)(void* context, std::string_view value, const MemberPlace& place,
                                size_t* length);

  Kind kind = Kind::kRaw;
  void* target = nullptr;         // the variable bound, or the custom context
  std::string_view type = {};     // kRecord: the record's type name
  const Field* fields = nullptr;  // kRecord: its fields
  size_t count = 0;
  CustomRead read = nullptr;  // kCustom
};

struct Field {
  std::string_view key;
  Binding binding;
};

// What a bind noticed besides its outcome.
struct BindNotes {
  struct Unknown {
    std::string record;  // the keys of the record that holds it, joined by dots; "" at the top
    std::string key;     // the member's key, decoded
    std::span<const Field> fields;  // that record's fields
  };
  std::vector<Unknown> unknown;  // the members that bind to no field, in text order
  // On a mismatch: the value found, a view into the text bound (its first
  // byte is where the fault lies).
  std::string_view mismatch;
};

// An integer literal within the signed 64-bit range ("int64").
Binding Int64(int64_t* out);
// true or false ("bool").
Binding Bool(bool* out);
// A string, escapes resolved and bad UTF-8 repaired ("string").
Binding String(std::string* out);
// An array of strings, which replaces the whole list ("list of strings"; an
// element of another kind: "string"). Null empties the list.
Binding Strings(std::vector<std::string>* out);
// The value's exact text, whatever its kind: "null" for null.
Binding Raw(std::string_view* out);
// An object, bound by `fields` (mismatch type: `type`).
Binding Record(std::string_view type, std::span<const Field> fields);
// A member read by `(*read)(value, place, &length)`, with the meaning of
// Binding::CustomRead, for a value that needs its own handling.
template <typename Read>
Binding Custom(Read* read) {
  Binding b;
  b.kind = Binding::Kind::kCustom;
  b.target = read;
  b.read = [](void* context, std::string_view value, const MemberPlace& place, size_t* length) {
    return (*static_cast<Read*>(context))(value, place, length);
  };
  return b;
}

// Where a member stands, for a custom reader's errors.
class MemberPlace {
 public:
  struct Record;  // the record that holds the member, and where it stands

  MemberPlace(const Record* record, std::string_view key) : record_(record), key_(key) {}
  // The mismatch error of `value` (a view into the text bound), found at
  // this member, for `type`.
  base::Status Mismatch(std::string_view value, std::string_view type) const;

 private:
  const Record* record_;
  std::string_view key_;
};

// Binds a record's whole value (white space trimmed): null binds nothing, an
// object binds its members, the empty text is "unexpected end of JSON
// input", and any other kind is the mismatch "json: cannot unmarshal KIND
// into value of type TYPE". `notes`, when given, is filled as BindNotes says.
base::Status BindRecord(std::string_view value, std::string_view type, std::span<const Field> fields,
                        BindNotes* notes = nullptr);

// BindRecord for a value whose top-level members ValidateObject has found.
base::Status BindRecord(std::string_view value, std::span<const TopMember> members, std::string_view type,
                  std::span<const Field> fields, BindNotes* notes = nullptr);

// Whether two keys are equal ignoring letter case, as the rule above compares
// them.
bool EqualFold(std::string_view a, std::string_view b);

// The field that `key` binds to, by the rule above; nullptr for none.
const Field* MatchField(std::string_view key, std::span<const Field> fields);

}  // namespace json

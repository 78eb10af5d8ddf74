#include "platform/json_binder.h"

namespace json {

// A record being bound: its type, and the record and key it stands under
// (none for the outermost one).
struct MemberPlace::Record {
  std::string_view type;
  const Record* outer = nullptr;
  std::string_view key;
  BindNotes* notes = nullptr;  // the caller's, for every record of one bind
};

namespace {

using Place = MemberPlace::Record;

// ASCII letters fold to lower case; KELVIN SIGN folds to 'k' and LATIN SMALL
// LETTER LONG S to 's'. Every other byte stands for itself. Returns the folded
// unit at the start of `s` and sets `*length` to the bytes it takes.
int FoldedUnit(std::string_view s, size_t* length) {
  // Unsigned, because a plain char may be signed and would then never equal 0xE2 or 0xC5 below.
  const unsigned char c = static_cast<unsigned char>(s[0]);
  *length = 1;
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c == 0xE2 && s.size() >= 3 && s[1] == '\x84' && s[2] == '\xAA') {
    *length = 3;
    return 'k';
  }
  if (c == 0xC5 && s.size() >= 2 && s[1] == '\xBF') {
    *length = 2;
    return 's';
  }
  return c;
}

base::Status BindMembers(std::string_view object, const Place& record, std::span<const Field> fields);

// Binds `value`, the exact text of a member's value, by a binding other than
// a custom one.
base::Status BindValue(const Binding& b, std::string_view value, const Place& record,
                 std::string_view key) {
  const Kind kind = KindOf(value);
  const MemberPlace at(&record, key);
  switch (b.kind) {
    case Binding::Kind::kRaw:
      *static_cast<std::string_view*>(b.target) = value;
      return base::Status();
    case Binding::Kind::kStrings: {
      auto* out = static_cast<std::vector<std::string>*>(b.target);
      if (kind == Kind::kNull) {
        out->clear();
        return base::Status();
      }
      if (kind != Kind::kArray) return at.Mismatch(value, "list of strings");
      std::vector<std::string> list;
      for (ElementReader e(value); e.Next();) {
        if (KindOf(e.value()) != Kind::kString) return at.Mismatch(e.value(), "string");
        list.push_back(DecodeString(e.value()));
      }
      *out = std::move(list);
      return base::Status();
    }
    default:
      break;
  }
  // Null leaves every other field as it is.
  if (kind == Kind::kNull) return base::Status();
  switch (b.kind) {
    case Binding::Kind::kInt64: {
      int64_t n;
      if (kind != Kind::kNumber || !ParseInt64(value, &n)) return at.Mismatch(value, "int64");
      *static_cast<int64_t*>(b.target) = n;
      return base::Status();
    }
    case Binding::Kind::kBool:
      if (kind != Kind::kBool) return at.Mismatch(value, "bool");
      *static_cast<bool*>(b.target) = value == "true";
      return base::Status();
    case Binding::Kind::kString:
      if (kind != Kind::kString) return at.Mismatch(value, "string");
      *static_cast<std::string*>(b.target) = DecodeString(value);
      return base::Status();
    case Binding::Kind::kRecord: {
      if (kind != Kind::kObject) return at.Mismatch(value, b.type);
      const Place inner{b.type, &record, key, record.notes};
      return BindMembers(value, inner, std::span<const Field>(b.fields, b.count));
    }
    default:
      return base::Status();
  }
}

// Tells the caller's notes of a member that binds to no field.
void NoteUnknown(const Place& record, std::string_view key, std::span<const Field> fields) {
  if (record.notes == nullptr) return;
  std::string path;
  for (const Place* r = &record; r->outer != nullptr; r = r->outer) {
    path.insert(0, path.empty() ? std::string(r->key) : std::string(r->key) + ".");
  }
  record.notes->unknown.push_back({std::move(path), std::string(key), fields});
}

base::Status BindMembers(std::string_view object, const Place& record, std::span<const Field> fields) {
  for (MemberReader m(object); m.NextKey();) {
    const Field* f = MatchField(m.key(), fields);
    const std::string_view rest = m.rest();
    if (f != nullptr && f->binding.kind == Binding::Kind::kCustom) {
      // The reader finds where the value ends as it reads it.
      size_t length = 0;
      base::Status s = f->binding.read(f->binding.target, rest, MemberPlace(&record, f->key), &length);
      if (!s.ok()) return s;
      m.Skip(length);
      continue;
    }
    const std::string_view value = rest.substr(0, ValueLength(rest));
    m.Skip(value.size());
    if (f == nullptr) {
      NoteUnknown(record, m.key(), fields);
      continue;
    }
    if (base::Status s = BindValue(f->binding, value, record, f->key); !s.ok()) return s;
  }
  return base::Status();
}

// The top-level checks of BindRecord: true when `value` is an object whose
// members are to be bound.
base::Status CheckRecordValue(std::string_view value, std::string_view type, bool* object,
                              BindNotes* notes) {
  *object = false;
  if (value.empty()) return base::Status::Error("unexpected end of JSON input");
  const Kind kind = KindOf(value);
  if (kind == Kind::kNull) return base::Status();
  if (kind != Kind::kObject) {
    if (notes != nullptr) notes->mismatch = value;
    return MismatchError(value, "value", type);
  }
  *object = true;
  return base::Status();
}

Binding Of(Binding::Kind kind, void* target) {
  Binding b;
  b.kind = kind;
  b.target = target;
  return b;
}

}  // namespace

Binding Int64(int64_t* out) { return Of(Binding::Kind::kInt64, out); }
Binding Bool(bool* out) { return Of(Binding::Kind::kBool, out); }
Binding String(std::string* out) { return Of(Binding::Kind::kString, out); }
Binding Strings(std::vector<std::string>* out) { return Of(Binding::Kind::kStrings, out); }
Binding Raw(std::string_view* out) { return Of(Binding::Kind::kRaw, out); }

Binding Record(std::string_view type, std::span<const Field> fields) {
  // No target is needed, as each inner field has its own. The field table is borrowed, not copied,
  // so it must outlive the binding.
  Binding b = Of(Binding::Kind::kRecord, nullptr);
  b.type = type;
  b.fields = fields.data();
  b.count = fields.size();
  return b;
}

base::Status MemberPlace::Mismatch(std::string_view value, std::string_view type) const {
  if (record_->notes != nullptr) record_->notes->mismatch = value;
  // The keys from the outermost record down to this member.
  std::vector<std::string_view> keys = {key_};
  for (const Record* r = record_; r->outer != nullptr; r = r->outer) keys.push_back(r->key);
  std::string location(record_->type);
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
    location += '.';
    location += *k;
  }
  return MismatchError(value, location, type);
}

// Each side has its own index because equal units may differ in length: "k" takes one byte and
// KELVIN SIGN three, so comparing sizes first would be wrong.
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la;
    size_t lb;
    if (FoldedUnit(a.substr(i), &la) != FoldedUnit(b.substr(j), &lb)) return false;
    i += la;
    j += lb;
  }
  return i == a.size() && j == b.size();
}

// Two passes let an exact match win wherever it stands in the table: with fields "ID" and "id",
// key "id" binds to the second, while "Id" binds to the first.
const Field* MatchField(std::string_view key, std::span<const Field> fields) {
  for (const Field& f : fields) {
    if (f.key == key) return &f;
  }
  for (const Field& f : fields) {
    if (EqualFold(key, f.key)) return &f;
  }
  return nullptr;
}

base::Status BindRecord(std::string_view value, std::string_view type, std::span<const Field> fields,
                        BindNotes* notes) {
  bool object;
  if (base::Status s = CheckRecordValue(value, type, &object, notes); !s.ok() || !object) return s;
  const Place record{type, nullptr, {}, notes};
  return BindMembers(value, record, fields);
}

base::Status BindRecord(std::string_view value, std::span<const TopMember> members, std::string_view type,
                  std::span<const Field> fields, BindNotes* notes) {
  bool object;
  if (base::Status s = CheckRecordValue(value, type, &object, notes); !s.ok() || !object) return s;
  const Place record{type, nullptr, {}, notes};
  std::string scratch;
  for (const TopMember& m : members) {
    const std::string_view key = DecodeKey(m.key, &scratch);
    const Field* f = MatchField(key, fields);
    if (f == nullptr) {
      NoteUnknown(record, key, fields);
      continue;
    }
    base::Status s;
    if (f->binding.kind == Binding::Kind::kCustom) {
      size_t length = 0;
      s = f->binding.read(f->binding.target, m.value, MemberPlace(&record, f->key), &length);
    } else {
      s = BindValue(f->binding, m.value, record, f->key);
    }
    if (!s.ok()) return s;
  }
  return base::Status();
}

}  // namespace json

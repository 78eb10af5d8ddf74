// Binding JSON objects to records by a field table: key matching, what each
// kind of field accepts, null, repeated members and the mismatch locations.
#include "platform/json_binder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Field order matters in these cases. Key "a" against {"A", "a"} gives index 1, because an exact
// match beats an earlier field that differs in case. Key "ab" against {"Ab", "aB"} has no exact
// match, so the first field that folds to it wins with index 0.
TEST(JsonBinderTest, KeysMatchExactlyFirstThenIgnoringCase) {
  const struct {
    std::string key;
    std::vector<std::string_view> names;
    int want;  // index of the field, -1 for none
  } cases[] = {
      {"a", {"A", "a"}, 1},
      {"A", {"a", "A"}, 1},
      {"ab", {"Ab", "aB"}, 0},
      {"Client_ID", {"client_secret", "client_id"}, 1},
      {"CLIENT_SECRET", {"client_secret", "client_id"}, 0},
      {"client-id", {"client_id"}, -1},
      {"client_i", {"client_id"}, -1},
      {"client_idx", {"client_id"}, -1},
      {"", {""}, 0},
      {"", {"a"}, -1},
      {"x", {}, -1},
      // KELVIN SIGN and LONG S fold onto ASCII letters, both ways.
      {"\xE2\x84\xAA" "ey", {"key"}, 0},
      {"\xE2\x84\xAA" "EY", {"KEY"}, 0},
      {"\xC5\xBF" "cope", {"scope"}, 0},
      {"\xC5\xBF" "COPE", {"Scope"}, 0},
      {"key", {"\xE2\x84\xAA" "ey"}, 0},
      {"\xE2\x84\xAB" "ey", {"key"}, -1},  // ANGSTROM SIGN is not K
      {"\xC5" "cope", {"scope"}, -1},
      // Only letters fold; everything else matches byte for byte.
      {"@", {"`"}, -1},
      {"[", {"{"}, -1},
      {"_", {"\x7F"}, -1},
      {"\xC3\x89", {"\xC3\xA9"}, -1},
  };
  for (const auto& c : cases) {
    std::string_view ignored;
    std::vector<json::Field> fields;
    // Each field shares one target, since only the names are looked at here and no value is bound.
    for (std::string_view name : c.names) fields.push_back({name, json::Raw(&ignored)});
    const json::Field* f = json::MatchField(c.key, fields);
    // The index comes from pointer subtraction, so MatchField has to return a pointer into
    // `fields` itself, not to a copy. Null is tested first and becomes -1, which also covers the
    // case with an empty table.
    EXPECT_EQ(f == nullptr ? -1 : static_cast<int>(f - fields.data()), c.want) << c.key;
  }
}

// One record of every kind of field, nested one level.
struct Inner {
  int64_t n = 0;
};
// `raw` is a view and owns no bytes, so the tests compare it while the text it was bound from is
// still in scope.
struct Outer {
  int64_t n = 0;
  bool b = false;
  std::string s;
  std::vector<std::string> list;
  std::string_view raw;
  Inner inner;
};

// The tables are built on each call because their entries hold pointers into *o. `inner` is
// declared ahead of `fields`, which refers to it, and both live until BindRecord returns. Nothing
// here resets *o: a member that is absent from the text leaves its field as it was.
base::Status Bind(std::string_view text, Outer* o) {
  const json::Field inner[] = {{"n", json::Int64(&o->inner.n)}};
  const json::Field fields[] = {
      {"n", json::Int64(&o->n)},
      {"b", json::Bool(&o->b)},
      {"s", json::String(&o->s)},
      {"list", json::Strings(&o->list)},
      {"raw", json::Raw(&o->raw)},
      {"inner", json::Record("Inner", inner)},
  };
  return json::BindRecord(json::TrimJsonSpace(text), "Outer", fields);
}

TEST(JsonBinderTest, FieldsTakeTheirKindAndNullLeavesAllButLists) {
  // The closing brace is left off so that each case can add members. The values differ from
  // Outer's defaults on purpose: a null that wrongly reset a field to 0, false or "" would show up
  // as a changed result.
  const std::string start = R"({"n":1,"b":true,"s":"x","list":["y"],"raw":1,"inner":{"n":2})";
  const struct {
    std::string members;  // applied over `start`
    int64_t n, inner;
    bool b;
    std::string s;
    std::vector<std::string> list;
    std::string raw;
  } cases[] = {
      {R"("n":-9223372036854775808)", INT64_MIN, 2, true, "x", {"y"}, "1"},
      {R"("b":false,"s":"a\u00e9\ud800")", 1, 2, false, "a\u00e9\uFFFD", {"y"}, "1"},
      {R"("list":[],"raw":{ "a" : [1] })", 1, 2, true, "x", {}, R"({ "a" : [1] })"},
      {R"("list":["p","q"],"inner":{})", 1, 2, true, "x", {"p", "q"}, "1"},
      {R"("n":null,"b":null,"s":null,"inner":null)", 1, 2, true, "x", {"y"}, "1"},
      {R"("list":null,"raw":null)", 1, 2, true, "x", {}, "null"},
      // A repeated member: the later value wins, a repeated record merges.
      {R"("n":3,"N":4,"s":"p","s":"q")", 4, 2, true, "q", {"y"}, "1"},
      {R"("inner":{"x":5},"INNER":{"N":6})", 1, 6, true, "x", {"y"}, "1"},
      {R"("unknown":{"n":"not bound"},"n_":[1])", 1, 2, true, "x", {"y"}, "1"},
  };
  for (const auto& c : cases) {
    Outer o;
    // Members of `start` come first and those of the case second, so most cases bind a field twice
    // within one object. With "n":3,"N":4 the text holds n as 1, 3 and 4 in that order, and 4 must
    // remain.
    const std::string text = start + "," + c.members + "}";
    // A typo in a case is caught here instead of appearing later as a puzzling binding result.
    ASSERT_TRUE(json::Validate(text).ok()) << text;
    const base::Status s = Bind(text, &o);
    ASSERT_TRUE(s.ok()) << text << ": " << s.text();
    EXPECT_EQ(o.n, c.n) << text;
    EXPECT_EQ(o.inner.n, c.inner) << text;
    EXPECT_EQ(o.b, c.b) << text;
    EXPECT_EQ(o.s, c.s) << text;
    EXPECT_EQ(o.list, c.list) << text;
    // The raw value is compared byte for byte, inner spaces included, and a null is kept as the
    // text "null".
    EXPECT_EQ(o.raw, c.raw) << text;
  }
}

TEST(JsonBinderTest, WrongKindsNameTheirPlaceAndTheFirstOneCounts) {
  const struct {
    const char* text;
    const char* error;  // nullptr: no error
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"null", nullptr},
      {"[1]", "json: cannot unmarshal array into value of type Outer"},
      {"\"x\"", "json: cannot unmarshal string into value of type Outer"},
      {"-2.5", "json: cannot unmarshal number -2.5 into value of type Outer"},
      {R"({"n":"1"})", "json: cannot unmarshal string into Outer.n of type int64"},
      {R"({"n":1.0})", "json: cannot unmarshal number 1.0 into Outer.n of type int64"},
      {R"({"n":1e2})", "json: cannot unmarshal number 1e2 into Outer.n of type int64"},
      {R"({"n":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Outer.n of type int64"},
      {R"({"n":true})", "json: cannot unmarshal bool into Outer.n of type int64"},
      {R"({"b":0})", "json: cannot unmarshal number 0 into Outer.b of type bool"},
      {R"({"b":"true"})", "json: cannot unmarshal string into Outer.b of type bool"},
      {R"({"s":{}})", "json: cannot unmarshal object into Outer.s of type string"},
      {R"({"list":"a"})", "json: cannot unmarshal string into Outer.list of type list of strings"},
      {R"({"list":["a",null]})", "json: cannot unmarshal null into Outer.list of type string"},
      {R"({"inner":[]})", "json: cannot unmarshal array into Outer.inner of type Inner"},
      // Inside a nested record: its type, then the keys as the table names them.
      {R"({"INNER":{"N":"1"}})", "json: cannot unmarshal string into Inner.inner.n of type int64"},
      {R"({"s":1,"n":"x"})", "json: cannot unmarshal number 1 into Outer.s of type string"},
      {R"({"n":"x","s":1})", "json: cannot unmarshal string into Outer.n of type int64"},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps values bound by an earlier case out of this one.
    Outer o;
    const base::Status s = Bind(c.text, &o);
    if (c.error == nullptr) {
      EXPECT_TRUE(s.ok()) << c.text << ": " << s.text();
    } else {
      EXPECT_EQ(s.text(), c.error) << c.text;
    }
  }
}

// A custom member reads its own value and says where it ends; members on
// either side of it still bind, and its errors carry its place.
TEST(JsonBinderTest, CustomMembersReadTheirOwnValue) {
  const struct {
    const char* text;
    const char* error;
    std::string seen;  // the values the reader was given, up to their length
    int64_t n;
  } cases[] = {
      {R"({"c":[1, [2]] ,"n":3})", nullptr, "[1, [2]]", 3},
      {R"({"n":1,"C":{"n":7},"c":null})", nullptr, "{\"n\":7}|null", 1},
      {R"({"c":"bad","n":3})", "json: cannot unmarshal string into Outer.c of type array",
       "\"bad\"", 0},
  };
  for (const auto& c : cases) {
    int64_t n = 0;
    std::string seen;
    // The reader's contract: `value` starts at the member's value and may run on past it, so the
    // reader must set *length for the binder to find the next member. For {"c":[1, [2]] ,"n":3}
    // the length is 8, and n is still bound to 3 afterwards.
    auto read = [&](std::string_view value, const json::MemberPlace& at, size_t* length) {
      *length = json::ValueLength(value);
      // A repeated member calls the reader once per occurrence. The bar separates the calls, as in
      // {"n":7}|null for "C" followed by "c".
      if (!seen.empty()) seen += '|';
      seen.append(value.substr(0, *length));
      // A string is the one kind refused. The length is already set by then, and the expected n of
      // 0 in that case shows that the "n":3 after the failing member is not bound.
      if (json::KindOf(value) != json::Kind::kString) return base::Status();
      return at.Mismatch(value.substr(0, *length), "array");
    };
    // The table holds the address of the lambda and of n, so both must outlive the two BindRecord
    // calls below.
    const json::Field fields[] = {{"n", json::Int64(&n)}, {"c", json::Custom(&read)}};
    const base::Status plain = json::BindRecord(c.text, "Outer", fields);
    EXPECT_EQ(plain.ok() ? "" : plain.text(), c.error == nullptr ? "" : c.error) << c.text;
    EXPECT_EQ(seen, c.seen) << c.text;
    EXPECT_EQ(n, c.n) << c.text;

    // The same through the members that validation found.
    std::vector<json::TopMember> members;
    ASSERT_TRUE(json::ValidateObject(c.text, &members).ok()) << c.text;
    // The same table is used again and still points at these two variables. Without the reset, n
    // could pass on the value left by the first run, and the reader would append to the old text
    // in `seen`.
    n = 0;
    seen.clear();
    const base::Status found = json::BindRecord(c.text, members, "Outer", fields);
    EXPECT_EQ(found.ok() ? "" : found.text(), c.error == nullptr ? "" : c.error) << c.text;
    EXPECT_EQ(seen, c.seen) << c.text;
    EXPECT_EQ(n, c.n) << c.text;
  }
}

}  // namespace

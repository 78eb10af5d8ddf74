// The keys of a configuration file that match no field: the line that names
// each one, with the known key it was most likely meant to be.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/json_binder.h"

namespace g {

// The edit distance (insertions, deletions and substitutions, one byte each)
// between `a` and `b`, ASCII letters compared without regard to case.
size_t KeyDistance(std::string_view a, std::string_view b);

// The key of `fields` nearest to `key` by KeyDistance, when that distance is
// at most 2 (the earlier field on a tie); "" when none is that near.
std::string_view NearestKey(std::string_view key, std::span<const json::Field> fields);

// A member of the file that matched no field.
struct UnknownKey {
  std::string record;   // the keys of the object that holds it ("api_config"); "" at the top
  std::string key;      // as decoded
  std::string nearest;  // NearestKey among that object's fields; "" for none

  // What the binder noted, while its fields still live.
  static UnknownKey Of(const json::BindNotes::Unknown& unknown);

  // `gatesync: PATH: unknown key "KEY" in RECORD (ignored; did you mean
  // "NEAREST"?)` and a newline: no " in RECORD" at the top level, and
  // "(ignored)" alone when no key is near. Keys are quoted as console::Quote
  // quotes a text; `path` is the configuration file's, as given.
  std::string Line(std::string_view path) const;
};

}  // namespace g

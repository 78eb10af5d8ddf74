// A second, plain reading of the numbers inside a JSON value, for tests that
// check the page decoding against a reference of their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/status.h"

namespace testing_json {

// Sets `*length` to json::ValueLength(value) and checks that every number
// inside `value` fits a double; otherwise the mismatch error for the first
// one, as json::MismatchError(number, location, "float64").
inline base::Status MeasureValue(std::string_view value, std::string_view location,
                                 size_t* length) {
  const char* const p = value.data();
  const size_t n = value.size();
  size_t i = 0;
  int depth = 0;
  while (i < n) {
    const char c = p[i];
    if (c == '"') {
      i += json::ValueLength(value.substr(i));
      if (depth == 0) break;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      bool exponent;
      const std::string_view number = value.substr(i, json::NumberLength(value.substr(i), &exponent));
      i += number.size();
      double ignored;
      if ((exponent || number.size() > 300) && !json::ParseDouble(number, &ignored)) {
        return json::MismatchError(number, location, "float64");
      }
      if (depth == 0) break;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++i;
    } else if (c == '}' || c == ']') {
      ++i;
      if (--depth <= 0) break;
    } else if (depth == 0 && c >= 'a' && c <= 'z') {
      while (i < n && p[i] >= 'a' && p[i] <= 'z') ++i;  // true, false or null
      break;
    } else {
      ++i;
    }
  }
  *length = i;
  return base::Status();
}

inline base::Status CheckNumbersFitDouble(std::string_view value, std::string_view location) {
  size_t ignored;
  return MeasureValue(value, location, &ignored);
}

}  // namespace testing_json

// Helpers shared by the fuzz targets: a failing check that libFuzzer records
// as a finding, input splitting, and a JSON string writer for round trips.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Aborts with `what` (libFuzzer then saves the input as a crash artifact).
#define FUZZ_CHECK(condition, what)                                          \
  do {                                                                       \
    if (!(condition)) {                                                      \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

// The input cut at every NUL byte (the last piece included, even if empty).
inline std::vector<std::string> SplitAtNul(std::string_view input) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = input.find('\0', start)) != std::string_view::npos; start = end + 1) {
    parts.emplace_back(input.substr(start, end - start));
  }
  parts.emplace_back(input.substr(start));
  return parts;
}

// `s` as a JSON string literal; bytes from 0x80 up are copied as they are.
inline std::string JsonString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace fuzz

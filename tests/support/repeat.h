// Long test inputs made of one piece over and over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// `piece` `count` times in a row.
inline std::string Repeat(std::string_view piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

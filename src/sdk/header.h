// The header of a table: the byte-sorted union of the keys of all rows.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sdk {

struct Header {
  std::vector<std::string> keys;                        // byte order
  std::unordered_map<std::string_view, size_t> column;  // key -> index in keys
};

// Makes `keys` (each once) the header, in byte order. `column` views the
// keys, so a header is built where it stays and never copied.
inline void BuildHeader(std::vector<std::string> keys, Header* header) {
  header->keys = std::move(keys);
  std::sort(header->keys.begin(), header->keys.end());  // unsigned byte order
  header->column.clear();
  for (size_t i = 0; i < header->keys.size(); ++i) header->column.emplace(header->keys[i], i);
}

}  // namespace sdk

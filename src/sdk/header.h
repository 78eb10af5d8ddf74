// The header of a table: the byte-sorted union of the keys of all rows, or
// the columns the configuration lists, in their order.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sdk {

struct Header {
  std::vector<std::string> keys;                        // byte order, or as listed
  std::unordered_map<std::string_view, size_t> column;  // key -> index in keys
};

// Makes `keys` (each once) the header: BuildListedHeader in the order given,
// BuildHeader in byte order. `column` views the keys, so a header is built
// where it stays and never copied.
inline void BuildListedHeader(std::vector<std::string> keys, Header* header) {
  header->keys = std::move(keys);
  header->column.clear();
  for (size_t i = 0; i < header->keys.size(); ++i) header->column.emplace(header->keys[i], i);
}

inline void BuildHeader(std::vector<std::string> keys, Header* header) {
  std::sort(keys.begin(), keys.end());  // unsigned byte order
  BuildListedHeader(std::move(keys), header);
}

// The header of a table whose rows hold `keys` (each once): `columns` where
// the configuration lists them (non-empty), else `keys` in byte order.
inline void BuildTableHeader(const std::vector<std::string>& columns,
                             std::vector<std::string> keys, Header* header) {
  if (columns.empty()) {
    BuildHeader(std::move(keys), header);
  } else {
    BuildListedHeader(columns, header);
  }
}

}  // namespace sdk

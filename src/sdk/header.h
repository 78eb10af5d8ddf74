// The header of a table: the byte-sorted union of the keys of all rows.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sdk {

struct Header {
  std::vector<std::string> keys;                        // byte order
  std::unordered_map<std::string_view, size_t> column;  // key -> index in keys
};

}  // namespace sdk

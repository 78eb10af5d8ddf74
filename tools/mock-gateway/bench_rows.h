// Rows for measuring a whole job: twelve members of mixed kinds in every row
// (ids, decimals, short and long texts with commas, quotes, line breaks and
// CJK, booleans, nulls, a nested object), about 340 bytes each. The same id
// always gives the same row.
#pragma once

#include <cstdint>
#include <string>

namespace mock {

// Appends the JSON text of the row with this id (1, 2, 3, ...).
void AppendBenchRow(int64_t id, std::string* out);

}  // namespace mock

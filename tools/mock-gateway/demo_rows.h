// Realistic student records for demonstrations: mixed value kinds, Chinese
// and Latin names (some with commas or quotes), nested objects, nulls, line
// breaks, and a few members left out. The same id always gives the same row.
#pragma once

#include <cstdint>
#include <string>

namespace mock {

// Appends the JSON text of the row with this id (1, 2, 3, ...).
void AppendDemoRow(int64_t id, std::string* out);

}  // namespace mock

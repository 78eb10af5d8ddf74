// Writing JSON text: the mock builds its payloads by concatenation.
#pragma once

#include <string>
#include <string_view>

namespace mock {

// Appends `s` as a JSON string literal, quotes included. Bytes from 0x80 up
// are copied as they are.
void AppendJsonString(std::string_view s, std::string* out);

}  // namespace mock

// Writing JSON text: the mock builds its payloads by concatenation.
#pragma once

#include <string>
#include <string_view>

namespace mock {

// Appends `s` as a JSON string literal, quotes included. Bytes from 0x80 up
// are copied as they are.
void AppendJsonString(std::string_view s, std::string* out);

// Appends the start of an object member, `"name":`, after a comma unless
// `out` ends with the object's opening brace; the value follows.
void AppendJsonMember(std::string_view name, std::string* out);

}  // namespace mock

// Quoting a text for messages: double quotes around it, a backslash before
// each double quote and backslash, escapes for characters that do not print.
#pragma once

#include <string>
#include <string_view>

namespace console {

// "a\"b" for a"b; \n \r \t \a \b \f \v as such; other control characters and
// invalid UTF-8 bytes as \xHH; invisible or formatting characters outside
// ASCII as \uHHHH (or \UHHHHHHHH); other characters kept as they are.
std::string Quote(std::string_view s);

}  // namespace console

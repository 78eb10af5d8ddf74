// Form-encoded text (application/x-www-form-urlencoded) and the Base64 of
// HTTP Basic credentials, as the token endpoint reads and writes them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mock {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=x+y" -> {a: "1", b: "x y"}; a field without "=" has an empty value.
FormFields ParseForm(std::string_view body);

// The value of the first field named `name`; "" when there is none.
std::string FormValue(const FormFields& fields, std::string_view name);

// "+" becomes a space and %XX its byte; a malformed escape stays as it is.
std::string FormUnescape(std::string_view s);

// Letters, digits and "-._~" stay; a space becomes "+"; the rest %XX.
std::string FormEscape(std::string_view s);

// Standard Base64 with padding; false on any other character.
bool Base64Decode(std::string_view s, std::string* out);

}  // namespace mock

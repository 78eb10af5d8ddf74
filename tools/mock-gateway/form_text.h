// Form fields of a token request, and the Base64 of HTTP Basic credentials,
// as the token endpoint reads them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mock {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=x+y" -> {a: "1", b: "x y"}; a field without "=" has an empty value,
// and a malformed escape stays as it is.
FormFields ParseForm(std::string_view body);

// The value of the first field named `name`; "" when there is none.
std::string FormValue(const FormFields& fields, std::string_view name);

// Standard Base64 with padding; false on any other character.
bool Base64Decode(std::string_view s, std::string* out);

}  // namespace mock

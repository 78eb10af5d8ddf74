/*
 * Splits a form body into unescaped key and value pairs, looks values up by name, and decodes
 * Base64 text.
 */
#include "form_text.h"

#include <cstdint>

#include "platform/form.h"

namespace mock {

namespace {

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

FormFields ParseForm(std::string_view body) {
  FormFields fields;
  form::ForEachPair(body, [&](std::string_view key, std::string_view value) {
    auto& [k, v] = fields.emplace_back();
    form::Unescape(key, &k);
    form::Unescape(value, &v);
    return true;
  });
  return fields;
}

// The first match wins when a name is repeated. A missing name and an empty value look the same to
// the caller.
std::string FormValue(const FormFields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return "";
}

// On a bad character the bytes decoded so far stay in `*out`. "TWE=" loses its padding, yields
// "Ma" from 18 bits, and the two left over are dropped.
bool Base64Decode(std::string_view s, std::string* out) {
  out->clear();
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  uint32_t bits = 0;
  int count = 0;
  for (char c : s) {
    int digit = Base64Digit(c);
    if (digit < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out->push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return true;
}

}  // namespace mock

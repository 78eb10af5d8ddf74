// Form encoding (application/x-www-form-urlencoded): token requests and
// answers, and query parameters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace form {

// One component: letters, digits, "-", ".", "_", "~" stay; a space becomes
// "+"; every other byte becomes %XX (upper-case hex).
std::string Escape(std::string_view s);

// Decodes one component into `*out`: "+" becomes a space and %XX its byte;
// a "%" without two hex digits after it stays as it is. Returns where the
// first such "%" stands in `s`, or npos when there is none.
size_t Unescape(std::string_view s, std::string* out);

// Calls f(key, value) with the still escaped key and value of each non-empty
// pair of `body` ("k=v&k2=v2"; a pair without "=" has the empty value), in
// order, until f returns false. Returns false when f did.
template <typename F>
bool ForEachPair(std::string_view body, F&& f) {
  while (!body.empty()) {
    const size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (!f(pair.substr(0, eq), value)) return false;
  }
  return true;
}

// What joins a query to `target`: "&" when `target` holds a "?" anywhere,
// else "?". Nothing else is looked at.
inline const char* QueryJoin(std::string_view target) {
  return target.find('?') == std::string_view::npos ? "?" : "&";
}

}  // namespace form

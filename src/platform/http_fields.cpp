// Written here because libcurl hands both fields to its caller unread, and no
// Debian library parses the challenge list; dates go through strptime/timegm.
#include "platform/http_fields.h"

#include <time.h>

#include <algorithm>
#include <limits>

#include "platform/ascii.h"

namespace http {
namespace {

using std::chrono::system_clock;

// RFC 9110 11.2 token68, without its trailing "=" padding.
bool IsToken68Char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("-._~+/").find(c) != std::string_view::npos;
}

// A cursor over one field value.
struct Cursor {
  std::string_view s;
  size_t at = 0;

  bool done() const { return at >= s.size(); }
  char peek() const { return done() ? '\0' : s[at]; }
  void SkipBlanks() {
    while (!done() && (s[at] == ' ' || s[at] == '\t')) ++at;
  }
  // Blanks and the commas of empty list elements.
  void SkipSeparators() {
    while (!done() && (s[at] == ' ' || s[at] == '\t' || s[at] == ',')) ++at;
  }
  std::string_view Token() {
    const size_t start = at;
    while (!done() && IsTchar(s[at])) ++at;
    return s.substr(start, at - start);
  }
  // A quoted-string at the cursor, its quoted-pairs undone; false when it
  // does not close.
  bool Quoted(std::string* out) {
    if (peek() != '"') return false;
    ++at;
    while (!done()) {
      const char c = s[at++];
      if (c == '"') return true;
      if (c == '\\') {
        if (done()) return false;
        out->push_back(s[at++]);
      } else {
        out->push_back(c);
      }
    }
    return false;
  }
};

// Whether an auth-param ("name" BWS "=" …) starts at the cursor, as opposed
// to a new challenge's scheme or a token68.
bool ParamAhead(Cursor c) {
  if (c.Token().empty()) return false;
  c.SkipBlanks();
  if (c.peek() != '=') return false;
  ++c.at;
  // "name==" or "name=" then the end or a comma is a token68's padding.
  c.SkipBlanks();
  return !c.done() && c.peek() != ',' && c.peek() != '=';
}

// Whole seconds since the epoch, counted on time_t, so that no date of a
// five-digit year overflows a clock's nanoseconds.
bool ParseDate(std::string_view value, int64_t* out) {
  const std::string text(value);
  // IMF-fixdate, then the two obsolete forms a recipient must accept.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                             "%a %b %e %H:%M:%S %Y"}) {
    tm parts{};
    const char* end = strptime(text.c_str(), format, &parts);
    if (end == nullptr || *end != '\0') continue;
    const time_t seconds = timegm(&parts);
    if (seconds == static_cast<time_t>(-1)) continue;
    *out = static_cast<int64_t>(seconds);
    return true;
  }
  return false;
}

}  // namespace

bool IsTchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::optional<int64_t> ParseRetryAfter(std::string_view value, system_clock::time_point now) {
  value = TrimBlanks(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int64_t seconds = 0;
    for (char c : value) {
      const int digit = c - '0';
      if (seconds > (std::numeric_limits<int64_t>::max() - digit) / 10) {
        return std::numeric_limits<int64_t>::max();
      }
      seconds = seconds * 10 + digit;
    }
    return seconds;
  }
  int64_t date = 0;
  if (!ParseDate(value, &date)) return std::nullopt;
  // The date is a whole second: from `now` it is that many seconds after
  // now's own whole second, rounded up.
  const int64_t from = static_cast<int64_t>(system_clock::to_time_t(now));
  return date <= from ? 0 : date - from;
}

std::vector<AuthChallenge> ParseChallenges(std::string_view field) {
  std::vector<AuthChallenge> out;
  Cursor c{field};
  c.SkipSeparators();
  while (!c.done()) {
    AuthChallenge challenge;
    challenge.scheme = std::string(c.Token());
    if (challenge.scheme.empty()) break;
    c.SkipBlanks();
    if (!ParamAhead(c)) {
      // A token68, or nothing: the scheme stands alone.
      const size_t start = c.at;
      while (!c.done() && IsToken68Char(c.peek())) ++c.at;
      if (c.at > start) {
        while (c.peek() == '=') ++c.at;
        challenge.token68 = std::string(field.substr(start, c.at - start));
      }
    } else {
      while (ParamAhead(c)) {
        std::string name(c.Token());
        c.SkipBlanks();
        ++c.at;  // '='
        c.SkipBlanks();
        std::string value;
        if (c.peek() == '"') {
          if (!c.Quoted(&value)) {
            out.push_back(std::move(challenge));
            return out;
          }
        } else {
          value = std::string(c.Token());
        }
        challenge.params.emplace_back(std::move(name), std::move(value));
        c.SkipBlanks();
        if (c.peek() != ',') break;
        c.SkipSeparators();
      }
    }
    out.push_back(std::move(challenge));
    c.SkipSeparators();
  }
  return out;
}

bool HasInvalidTokenChallenge(const Response& answer) {
  for (const auto& [name, value] : answer.headers) {
    if (!EqualIgnoringCase(name, "WWW-Authenticate")) continue;
    for (const AuthChallenge& challenge : ParseChallenges(value)) {
      if (!EqualIgnoringCase(challenge.scheme, "Bearer")) continue;
      for (const auto& [param, text] : challenge.params) {
        if (EqualIgnoringCase(param, "error") && text == "invalid_token") return true;
      }
    }
  }
  return false;
}

}  // namespace http

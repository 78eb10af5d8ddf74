#include "platform/oauth2_response.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ascii.h"
#include "platform/console_text.h"
#include "platform/form.h"
#include "platform/http_fields.h"
#include "platform/json.h"
#include "platform/quote.h"

namespace oauth2 {
namespace {

// Lifetimes are cut to this many seconds (and to its negative), which keeps
// the expiry arithmetic far from overflow.
constexpr int64_t kMaxExpiresIn = 2147483647;

struct Fields {
  std::string access_token;
  std::string token_type;
  std::string error;
  std::string error_description;
  std::string error_uri;
  int64_t expires_in = 0;  // seconds; 0 for none
};

// The text members, by name.
constexpr size_t kStringFields = 5;
std::array<std::pair<std::string_view, std::string*>, kStringFields> StringFields(Fields* f) {
  return {{{"access_token", &f->access_token},
           {"token_type", &f->token_type},
           {"error", &f->error},
           {"error_description", &f->error_description},
           {"error_uri", &f->error_uri}}};
}

int64_t ClampSeconds(int64_t s) {
  return s > kMaxExpiresIn ? kMaxExpiresIn : s < -kMaxExpiresIn ? -kMaxExpiresIn : s;
}

// A decimal integer with an optional sign, clamped; false for anything else.
bool ParseSeconds(std::string_view s, int64_t* out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (value <= kMaxExpiresIn) value = value * 10 + (c - '0');  // stays past the clamp
  }
  *out = ClampSeconds(negative ? -value : value);
  return true;
}

// How a JSON value shows in a decoding error: its kind, and a number's text.
std::string Shown(std::string_view value) {
  const json::Kind kind = json::KindOf(value);
  std::string shown = json::KindName(kind);
  if (kind == json::Kind::kNumber) shown.append(" ").append(value);
  return shown;
}

bool JsonSeconds(std::string_view value, int64_t* out) {
  switch (json::KindOf(value)) {
    case json::Kind::kNull:
      return true;
    case json::Kind::kString:
      return ParseSeconds(json::DecodeString(value), out);
    case json::Kind::kNumber:
      if (!json::IsIntegerLiteral(value)) return false;
      if (int64_t n; json::ParseInt64(value, &n)) {
        *out = ClampSeconds(n);
      } else {
        *out = value[0] == '-' ? -kMaxExpiresIn : kMaxExpiresIn;  // beyond 64 bits
      }
      return true;
    default:
      return false;
  }
}

bool DecodeJson(std::string_view body, Fields* f, std::string* why) {
  if (base::Status valid = json::Validate(body); !valid.ok()) {
    *why = valid.text();
    return false;
  }
  const std::string_view object = json::TrimJsonSpace(body);
  if (json::KindOf(object) != json::Kind::kObject) {
    *why = "expected an object, found " + Shown(object);
    return false;
  }
  const auto strings = StringFields(f);
  json::MemberReader members(object);
  while (members.Next()) {
    const std::string_view key = members.key();
    const std::string_view value = members.value();
    if (key == "expires_in") {
      if (!JsonSeconds(value, &f->expires_in)) {
        *why = "expires_in: expected an integer, found " + Shown(value);
        return false;
      }
      continue;
    }
    for (const auto& [name, field] : strings) {
      if (key != name) continue;
      const json::Kind kind = json::KindOf(value);
      if (kind == json::Kind::kString) {
        *field = json::DecodeString(value);
      } else if (kind != json::Kind::kNull) {
        *why = std::string(name) + ": expected a string, found " + Shown(value);
        return false;
      }
    }
  }
  return true;
}

// One form component, decoded; a malformed escape fails it.
bool FormUnescape(std::string_view s, std::string* out, std::string* why) {
  const size_t bad = form::Unescape(s, out);
  if (bad == std::string_view::npos) return true;
  *why = "invalid URL escape " + console::Quote(s.substr(bad, 3));
  return false;
}

bool DecodeForm(std::string_view body, Fields* f, std::string* why) {
  bool expires_in_seen = false;
  const auto strings = StringFields(f);
  std::array<bool, kStringFields> seen{};
  std::string key;
  std::string value;
  return form::ForEachPair(body, [&](std::string_view raw_key, std::string_view raw_value) {
    if (!FormUnescape(raw_key, &key, why) || !FormUnescape(raw_value, &value, why)) return false;
    // The first value of a repeated field counts.
    if (key == "expires_in" && !expires_in_seen) {
      expires_in_seen = true;
      if (!ParseSeconds(value, &f->expires_in)) f->expires_in = 0;
    }
    for (size_t i = 0; i < strings.size(); ++i) {
      if (key == strings[i].first && !seen[i]) {
        seen[i] = true;
        *strings[i].second = value;
      }
    }
    return true;
  });
}

bool IsFormMediaType(std::string_view content_type) {
  const std::string_view media = TrimBlanks(content_type.substr(0, content_type.find(';')));
  return EqualIgnoringCase(media, "application/x-www-form-urlencoded") ||
         EqualIgnoringCase(media, "text/plain");
}

// The token type as it goes in the Authorization header.
std::string HeaderTokenType(const std::string& type) {
  if (type.empty() || EqualIgnoringCase(type, "bearer")) return "Bearer";
  if (EqualIgnoringCase(type, "mac")) return "MAC";
  if (EqualIgnoringCase(type, "basic")) return "Basic";
  return type;
}

// The refusal shows the status line and the body as server text: escaped,
// credentials hidden, the body cut short.
base::Status Refused(const http::Response& response) {
  std::string text = "oauth2: cannot fetch token: " + std::to_string(response.status);
  if (!response.reason.empty()) {
    text += ' ';
    text += console::ServerText(response.reason);
  }
  text += "\nResponse: ";
  text += console::ServerTextCut(response.body);
  return base::Status::Error(std::move(text));
}

bool HasControl(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// A token goes into a request header as it is: refuse what could break the
// header or the request apart. Other bytes stay allowed, since some gateways
// issue opaque tokens outside RFC 6750's character set.
base::Status CheckToken(const Fields& f) {
  if (HasControl(f.access_token)) {
    return base::Status::Error("oauth2: server response has a control character in access_token");
  }
  // A token type stays one word of the Authorization header.
  for (char c : f.token_type) {
    if (!http::IsTchar(c)) {
      return base::Status::Error("oauth2: token_type " + console::Quote(console::Redact(f.token_type)) +
                           " is not an HTTP token");
    }
  }
  return base::Status();
}

}  // namespace

base::Status ReadTokenResponse(const http::Response& response, http::Clock::time_point read_at,
                         Token* token, bool* oauth_error) {
  if (oauth_error != nullptr) *oauth_error = false;
  if (!response.body_error.empty()) {
    return base::Status::Error("oauth2: cannot fetch token: " + response.body_error);
  }
  const bool success = response.status >= 200 && response.status <= 299;
  const bool form = IsFormMediaType(response.Header("Content-Type"));
  Fields f;
  std::string why;
  if (!(form ? DecodeForm(response.body, &f, &why) : DecodeJson(response.body, &f, &why))) {
    if (!success) return Refused(response);
    return base::Status::Error((form ? "oauth2: cannot parse response: " : "oauth2: cannot parse json: ") +
                         why);
  }
  if (!f.error.empty()) {
    if (oauth_error != nullptr) *oauth_error = true;
    std::string text = "oauth2: ";
    text += console::Quote(console::Redact(f.error));
    for (const std::string* part : {&f.error_description, &f.error_uri}) {
      if (part->empty()) continue;
      text += ' ';
      text += console::Quote(console::Redact(*part));
    }
    return base::Status::Error(std::move(text));
  }
  if (!success) return Refused(response);
  if (f.access_token.empty()) {
    return base::Status::Error("oauth2: server response missing access_token");
  }
  if (base::Status s = CheckToken(f); !s.ok()) return s;
  token->access_token = std::move(f.access_token);
  token->token_type = HeaderTokenType(f.token_type);
  token->expiry = f.expires_in == 0 ? http::Clock::time_point{}
                                    : read_at + std::chrono::seconds(f.expires_in);
  return base::Status();
}

}  // namespace oauth2

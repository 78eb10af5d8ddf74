// Any token endpoint answer through the token-response reader: the first two
// bytes pick the status and the Content-Type, the rest is the body. A token
// it accepts must be safe to put in a header and must read back the same from
// the other body format; a refusal must be safe to print.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/console_text.h"
#include "platform/form.h"
#include "platform/http.h"
#include "platform/oauth2_response.h"
#include "platform/unicode.h"

namespace {

constexpr int kStatuses[] = {200, 201, 400, 401, 500, 503, 302, 299, 300, 199};
constexpr const char* kContentTypes[] = {"application/json",
                                         "application/json; charset=utf-8",
                                         "application/x-www-form-urlencoded",
                                         "text/plain; charset=utf-8",
                                         "",
                                         "text/html"};

bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool HasControl(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

constexpr std::string_view kSecret = "s3cret";

// The tool's own layout puts one line break before "Response: "; anything
// else must be printable, valid UTF-8 and free of the secret.
bool SafeToPrint(std::string_view text) {
  if (text.find(kSecret) != std::string_view::npos) return false;
  const size_t line_break = text.find('\n');
  if (line_break != std::string_view::npos) {
    if (text.substr(line_break + 1).find('\n') != std::string_view::npos ||
        !text.substr(line_break + 1).starts_with("Response: ")) {
      return false;
    }
  }
  while (!text.empty()) {
    const unicode::Decoded d = unicode::DecodeUtf8(text);
    if (!d.valid) return false;
    if ((d.code < 0x20 && d.code != '\n') || (d.code >= 0x7F && d.code <= 0x9F)) return false;
    text.remove_prefix(d.length);
  }
  return true;
}

http::Response Answer(int status, const char* content_type, std::string body) {
  http::Response response;
  response.status = status;
  if (*content_type != '\0') response.headers.emplace_back("Content-Type", content_type);
  response.body = std::move(body);
  return response;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int status = kStatuses[data[0] % std::size(kStatuses)];
  const char* content_type = kContentTypes[data[1] % std::size(kContentTypes)];
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const http::Clock::time_point read_at{std::chrono::seconds(1000)};
  static const bool hidden = (console::HideSecret(kSecret), true);
  (void)hidden;

  oauth2::Token token;
  const base::Status read = oauth2::ReadTokenResponse(Answer(status, content_type, body), read_at, &token);
  if (!read.ok()) {
    FUZZ_CHECK(!read.text().empty(), "a refusal without text");
    FUZZ_CHECK(SafeToPrint(read.text()), "a refusal that is not safe to print");
    return 0;
  }
  FUZZ_CHECK(status >= 200 && status <= 299, "a token from a refusing status");
  FUZZ_CHECK(!token.access_token.empty(), "an empty access token");
  FUZZ_CHECK(!HasControl(token.access_token), "an access token with a control character");
  FUZZ_CHECK(!token.token_type.empty(), "an empty token type");
  for (char c : token.token_type) FUZZ_CHECK(IsTokenChar(c), "a token type that is no HTTP token");

  // The same token as a form body.
  std::string form = "access_token=" + form::Escape(token.access_token) +
                     "&token_type=" + form::Escape(token.token_type);
  if (token.expiry != http::Clock::time_point{}) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(token.expiry - read_at);
    form += "&expires_in=" + std::to_string(seconds.count());
  }
  oauth2::Token again;
  FUZZ_CHECK(oauth2::ReadTokenResponse(Answer(200, "application/x-www-form-urlencoded", form),
                                       read_at, &again)
                 .ok(),
             "the token written as a form body is refused");
  FUZZ_CHECK(again.access_token == token.access_token && again.token_type == token.token_type &&
                 again.expiry == token.expiry,
             "the token written as a form body reads back differently");
  return 0;
}

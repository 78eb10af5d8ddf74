// OAuth 2.0 client-credentials grant (RFC 6749 section 4.4) and an HTTP client
// that sends every request with a bearer token (RFC 6750).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fetcher.h"
#include "platform/http.h"
#include "platform/status.h"

namespace oauth2 {

// How the client authenticates at the token endpoint (RFC 6749 2.3.1).
enum class AuthStyle { kUnknown, kHeader, kForm };

// The credentials configuration. One instance outlives the authorised clients
// built from it, and remembers which authentication style worked.
struct Config {
  std::string client_id;
  std::string client_secret;
  std::string token_url;
  std::vector<std::string> scopes;

  std::mutex style_mutex;
  AuthStyle style = AuthStyle::kUnknown;  // remembered for token_url
};

struct Token {
  std::string access_token;
  std::string token_type;                          // as it goes in the header
  std::chrono::steady_clock::time_point expiry{};  // epoch (zero) = never
};

// An HTTP client whose requests carry "Authorization: <type> <token>".
// The token is obtained at the first request and reused until 10 seconds
// before it expires. The time limit covers each request whole, the wait for
// its token included: a token request gets what is left of the data
// request's time limit. A timeout_ns of 0 or less means no time limit.
//
// At the token endpoint the client tries the remembered style of
// config->style; while it is unknown, the credentials go in a Basic
// Authorization header first and, if that attempt fails in any way, once more
// as form fields. The style that worked is remembered in the Config.
//
// The client secret, in each spelling that goes out, and every token
// obtained are registered with console::HideSecret, so that no server echo
// shows them.
class AuthorizedClient : public http::Fetcher {
 public:
  AuthorizedClient(std::shared_ptr<Config> config, int64_t timeout_ns);

  // Sends a GET of `url`. When no response arrives (transport failure, time
  // limit, token failure) the error text is `Get "URL": cause`, the URL
  // redacted by http::RedactUrl; a token failure's text is the cause, e.g.
  // `Post "TOKEN_URL": connection refused (…)` or
  // "oauth2: cannot fetch token: 401 Unauthorized\nResponse: BODY".
  // Calls on one client are served one at a time. At most `max_body` bytes
  // of the body are read (see http::Request::max_body).
  base::Status Get(const std::string& url, http::Response* response,
             size_t max_body = SIZE_MAX) override;
  // The token request alone, in a time limit of its own (see http::Fetcher).
  base::Status Authorize(const std::string& url, http::Response* refusal) override;

  // The request Get sends: its deadline and its Authorization header, a
  // token fetched first when the current one is not good. For sending by
  // other means.
  base::Status PrepareGet(const std::string& url, size_t max_body,
                          http::Request* request) override;

  int64_t timeout_ns() const { return timeout_ns_; }

 private:
  base::Status TokenFor(http::Clock::time_point deadline, Token* token, http::Response* refusal);
  // The GET of `url` with the current token; with mutex_ held.
  http::Request DataRequest(const std::string& url, http::Clock::time_point deadline,
                            size_t max_body) const;
  // Obtains a token unless token_ is still good; with mutex_ held.
  base::Status EnsureToken(const std::string& url, http::Clock::time_point deadline,
                           http::Response* refusal);

  std::shared_ptr<Config> config_;
  int64_t timeout_ns_;
  std::mutex mutex_;  // guards http_ and token_
  http::Client http_;
  Token token_;
};

}  // namespace oauth2

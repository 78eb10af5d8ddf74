/*
 * Fetches a bearer token by the client-credentials grant, keeps it, and builds GET requests that
 * carry it. Authorize and PrepareGet take mutex_ and call EnsureToken, which returns at once while
 * token_ is good; otherwise TokenFor makes one or two token requests through FetchToken, and
 * ReadTokenResponse decodes each answer. One deadline is handed down this whole path, so the token
 * request and the data request share it. The Config can serve several clients, so its style has a
 * lock of its own, taken inside mutex_ and never held during a request.
 */
#include "platform/oauth2.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/console_text.h"
#include "platform/form.h"
#include "platform/oauth2_response.h"
#include "platform/run_counts.h"

namespace oauth2 {
namespace {

using http::Clock;

constexpr size_t kMaxTokenBody = 1 << 20;
constexpr auto kExpiryMargin = std::chrono::seconds(10);

// Packs three bytes at a time into a 24-bit group and cuts it into four 6-bit digits. A short last
// group is filled with zero bits and padded: the single byte "M" (0x4D) gives the group 0x4D0000,
// digits 19 and 16, hence "TQ==".
std::string Base64(std::string_view in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) {
      // A group of n bytes needs n + 1 digits; the remaining places become "=".
      out.push_back(k <= n ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

// The Basic credentials: base64 of the form-encoded id and secret joined by ":".
std::string BasicCredentials(const Config& config) {
  return Base64(form::Escape(config.client_id) + ":" + form::Escape(config.client_secret));
}

// Both no limit (0 or less) and a limit too long to add to the clock become the largest time
// point, since now + timeout_ns would overflow there.
Clock::time_point DeadlineAfter(int64_t timeout_ns) {
  const Clock::time_point now = Clock::now();
  const int64_t room = (Clock::time_point::max() - now).count();
  if (timeout_ns <= 0 || timeout_ns >= room) return Clock::time_point::max();
  return now + std::chrono::nanoseconds(timeout_ns);
}

// The epoch must be tested first: it stands for a token that never expires, and would otherwise
// count as long past. With an expiry at second 100, the token is good at 89 and no longer at 90.
bool Usable(const Token& token, Clock::time_point now) {
  return !token.access_token.empty() &&
         (token.expiry == Clock::time_point{} || now < token.expiry - kExpiryMargin);
}

// The client-credentials request; form fields go in ascending name order.
http::Request TokenRequest(const Config& config, AuthStyle style, Clock::time_point deadline) {
  http::Request request;
  request.method = "POST";
  request.url = config.token_url;
  request.deadline = deadline;
  request.max_body = kMaxTokenBody;
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  if (style == AuthStyle::kHeader) {
    request.headers.emplace_back("Authorization", "Basic " + BasicCredentials(config));
  } else {
    if (!config.client_id.empty()) {
      request.body += "client_id=" + form::Escape(config.client_id) + "&";
    }
    if (!config.client_secret.empty()) {
      request.body += "client_secret=" + form::Escape(config.client_secret) + "&";
    }
  }
  // Scopes are joined by single spaces before escaping, so that the separators are escaped too.
  // With no scopes an empty scope field is still sent.
  std::string scope;
  for (const std::string& s : config.scopes) scope += (scope.empty() ? "" : " ") + s;
  request.body += "grant_type=client_credentials&scope=" + form::Escape(scope);
  return request;
}

base::Status PostFailure(const Config& config, const base::Status& cause) {
  return http::RequestFailure("Post", config.token_url, cause);
}

// Sets `*timed_out` when the request ran out of time. A refusal that names no
// OAuth error is left in `*refusal` (see http::Fetcher::Authorize).
base::Status FetchToken(http::Client* http, const Config& config, AuthStyle style,
                  Clock::time_point deadline, Token* token, http::Response* refusal,
                  bool* timed_out = nullptr) {
  http::Response response;
  base::Status s = http->Send(TokenRequest(config, style, deadline), &response);
  if (timed_out != nullptr) *timed_out = response.timed_out;
  *refusal = http::Response{};
  if (!s.ok()) return PostFailure(config, s);
  bool oauth_error = false;
  s = ReadTokenResponse(response, Clock::now(), token, &oauth_error);
  // Moved out only after ReadTokenResponse has read it.
  if (!s.ok() && !oauth_error) *refusal = std::move(response);
  return s;
}

}  // namespace

AuthorizedClient::AuthorizedClient(std::shared_ptr<Config> config, int64_t timeout_ns)
    : config_(std::move(config)), timeout_ns_(timeout_ns) {
  // A server may echo what it was sent; the secret must not reach the console
  // in any of the spellings that go out.
  if (!config_->client_secret.empty()) {
    console::HideSecret(config_->client_secret);
    console::HideSecret(form::Escape(config_->client_secret));
    console::HideSecret(BasicCredentials(*config_));
  }
}

// Call with mutex_ held, as the requests go through http_. A remembered style gets a single
// attempt, and its failure neither clears the style nor tries the other one. While probing, a
// failure reports the status and refusal of the second attempt, the form one.
base::Status AuthorizedClient::TokenFor(Clock::time_point deadline, Token* token,
                                        http::Response* refusal) {
  Config& config = *config_;
  AuthStyle style;
  {
    base::MutexLock lock(config.style_mutex);
    style = config.style;
  }
  if (style != AuthStyle::kUnknown) {
    return FetchToken(&http_, config, style, deadline, token, refusal);
  }
  // A URL that cannot be requested at all fails the same way in either style.
  if (base::Status s = http::CheckUrl(config.token_url); !s.ok()) return PostFailure(config, s);
  base::Status status;
  Clock::time_point attempt_deadline = deadline;
  for (AuthStyle attempt : {AuthStyle::kHeader, AuthStyle::kForm}) {
    bool timed_out = false;
    status = FetchToken(&http_, config, attempt, attempt_deadline, token, refusal, &timed_out);
    if (status.ok()) {
      // Clients sharing the Config may probe at the same time; each success simply overwrites the
      // style.
      base::MutexLock lock(config.style_mutex);
      config.style = attempt;
      break;
    }
    // Time ran out, though the clock may show a millisecond left: the other
    // attempt fails at once, unsent.
    if (timed_out) attempt_deadline = Clock::time_point::min();
  }
  return status;
}

// `url` serves only the error text. A failure leaves token_ as it was, so the next call tries
// again. A fresh token is not tested with Usable: one living 5 seconds still serves this request,
// and the next call fetches another.
base::Status AuthorizedClient::EnsureToken(const std::string& url, Clock::time_point deadline,
                                           http::Response* refusal) {
  if (Usable(token_, Clock::now())) return base::Status();
  Token fresh;
  if (base::Status s = TokenFor(deadline, &fresh, refusal); !s.ok()) return http::RequestFailure("Get", url, s);
  // Registered before the token is stored, hence before any request carries it.
  console::HideSecret(fresh.access_token);
  stats::Add(&stats::RunCounts::tokens);
  token_ = std::move(fresh);
  return base::Status();
}

base::Status AuthorizedClient::Authorize(const std::string& url, http::Response* refusal) {
  *refusal = http::Response{};
  base::MutexLock lock(mutex_);
  // The time limit starts once mutex_ is held, so waiting for another call does not use it up,
  // unlike in PrepareGet.
  return EnsureToken(url, DeadlineAfter(timeout_ns_), refusal);
}

http::Request AuthorizedClient::DataRequest(const std::string& url, Clock::time_point deadline,
                                            size_t max_body) const {
  http::Request request;
  request.url = url;
  request.deadline = deadline;
  request.max_body = max_body;
  // ReadTokenResponse has already put token_type in its header spelling. The text is copied, so a
  // later token does not alter a request already built.
  request.headers.emplace_back("Authorization", token_.token_type + " " + token_.access_token);
  return request;
}

base::Status AuthorizedClient::PrepareGet(const std::string& url, size_t max_body,
                                          http::Request* request) {
  // Taken before the lock, so that waiting behind another call counts against the limit. On
  // failure `*request` stays untouched.
  const Clock::time_point deadline = DeadlineAfter(timeout_ns_);
  base::MutexLock lock(mutex_);
  http::Response refusal;
  if (base::Status s = EnsureToken(url, deadline, &refusal); !s.ok()) return s;
  *request = DataRequest(url, deadline, max_body);
  return base::Status();
}

// Sends the request as built, with no look at the token's expiry. mutex_ is held for the whole
// exchange because http_ also carries the token requests; a PrepareGet on another thread waits
// meanwhile.
base::Status AuthorizedClient::Send(const http::Request& request, http::Response* response) {
  base::MutexLock lock(mutex_);
  return http_.Send(request, response);
}

}  // namespace oauth2

// What the API client asks of the network: an authorised GET of a URL, and
// several GETs in flight at once, and the prefix every failed request's text
// starts with. oauth2::AuthorizedClient (libcurl, a
// client-credentials token) and http::MultiClient do it for real; tests put
// scripted ones in their place and see every answer of a gateway in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/status.h"

namespace http {

// The words a failed request's text starts with: `Method "URL": `, the URL
// redacted (http::RedactUrl). Every request's failure is told this way.
inline std::string FailurePrefix(std::string_view method, std::string_view url) {
  return std::string(method) + " \"" + RedactUrl(url) + "\": ";
}
inline base::Status RequestFailure(std::string_view method, std::string_view url,
                                   const base::Status& cause) {
  return base::Status::Error(cause.code(), FailurePrefix(method, url) + cause.text());
}

class Fetcher {
 public:
  virtual ~Fetcher() = default;

  // GETs `url` with the client's credentials: PrepareGet, then Send. A
  // response whose header block arrived is OK whatever its status: its body
  // is received into the buffer that `response->body` already holds (so one
  // buffer can serve many responses), at most `max_body` bytes of it (see
  // Request::max_body), and a body cut short is told by body_error. When no
  // response arrives the error text is `Get "URL": cause`.
  base::Status Get(const std::string& url, Response* response, size_t max_body = SIZE_MAX) {
    Request request;
    if (base::Status s = PrepareGet(url, max_body, &request); !s.ok()) return s;
    if (base::Status s = Send(request, response); !s.ok()) return RequestFailure("Get", url, s);
    return base::Status();
  }

  // Obtains the token that a GET of `url` needs, unless the client holds one
  // still good (PrepareGet would otherwise fetch it within the GET's time
  // limit), so that a caller can tell a failed token request from a failed
  // GET. A failure's text and code are those Get would give; `*refusal` then
  // holds the token endpoint's answer (status, headers) when one came that
  // names no OAuth error, and a status of 0 otherwise. A client without
  // tokens succeeds at once.
  virtual base::Status Authorize(const std::string& url, Response* refusal) {
    (void)url;
    (void)refusal;
    return base::Status();
  }

  // The request Get sends for `url`: its deadline and its credentials, a
  // token fetched first when the client holds none that is still good. When
  // no token can be had the error text is Get's, `Get "URL": cause`.
  virtual base::Status PrepareGet(const std::string& url, size_t max_body, Request* request) = 0;

  // Sends a request that PrepareGet made, on the client's own connection.
  // OK when a response's header block arrived (see Get); otherwise the
  // transport's cause alone, as GetsInFlight::Ended gives it.
  virtual base::Status Send(const Request& request, Response* response) = 0;
};

// Several requests in flight at once, ended in any order. One thread uses it.
class GetsInFlight {
 public:
  struct Ended {
    uint64_t id = 0;
    // As Client::Send returns it: OK when a response's header block arrived.
    base::Status status;
    Response response;
  };

  virtual ~GetsInFlight() = default;

  // Starts sending `request`, named `id` (unique among those in flight); its
  // body is received into `buffer`. A request that cannot be sent ends at
  // once, with its error.
  virtual void Start(uint64_t id, const Request& request, std::string buffer) = 0;
  // Waits until a started request has ended, or until `until`, and hands the
  // ended one over. False when none ended by then or none is in flight.
  virtual bool Next(Clock::time_point until, Ended* ended) = 0;
  // Stops request `id` unread and forgets it; nothing when it is not in flight.
  virtual void Cancel(uint64_t id) = 0;
  // Requests started and not yet handed over by Next or cancelled.
  virtual size_t InFlight() const = 0;
};

}  // namespace http

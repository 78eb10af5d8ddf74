// The one thing the API client asks of the network: an authorised GET of a
// URL. oauth2::AuthorizedClient (libcurl, a client-credentials token) does it
// for real; tests put a scripted fetcher in its place and see every answer of
// a gateway in-process.
#pragma once

#include <cstddef>
#include <string>

#include "platform/http.h"
#include "platform/status.h"

namespace http {

class Fetcher {
 public:
  virtual ~Fetcher() = default;

  // GETs `url` with the client's credentials. A response whose header block
  // arrived is OK whatever its status: its body is received into the buffer
  // that `response->body` already holds (so one buffer can serve many
  // responses), at most `max_body` bytes of it (see Request::max_body), and a
  // body cut short is told by body_error. When no response arrives the error
  // text is `Get "URL": cause`.
  virtual base::Status Get(const std::string& url, Response* response, size_t max_body) = 0;

  // Obtains the token that a GET of `url` needs, unless the client holds one
  // still good (Get would otherwise fetch it within its own time limit), so
  // that a caller can tell a failed token request from a failed GET. A
  // failure's text and code are those Get would give; `*refusal` then holds
  // the token endpoint's answer (status, headers) when one came that names no
  // OAuth error, and a status of 0 otherwise. A client without tokens
  // succeeds at once.
  virtual base::Status Authorize(const std::string& url, Response* refusal) {
    (void)url;
    (void)refusal;
    return base::Status();
  }
};

}  // namespace http

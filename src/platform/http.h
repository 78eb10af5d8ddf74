// HTTP(S) requests over libcurl. Certificates and host names are always
// verified against the system's trust store; SSL_CERT_FILE and SSL_CERT_DIR
// replace it as they do for OpenSSL's own tools.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace http {

using Clock = std::chrono::steady_clock;

struct Response {
  int status = 0;                 // e.g. 200
  std::string reason;             // e.g. "Unauthorized"; may be empty (HTTP/2)
  // The final response's header fields in the order received, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // What was read of the body. Send receives it into the buffer this
  // already has, so a caller can reuse one buffer for many responses.
  std::string body;
  // Set when the body could not be read whole (time limit, dropped
  // connection); `body` then holds the part that was read.
  std::string body_error;
  // Set with body_error when the connection ended early or the time ran out,
  // rather than the body being undecodable: sending again may succeed.
  bool body_cut_short = false;
  // Set when this is a redirect that was not followed because it leads to
  // another origin.
  bool redirect_refused = false;
  // Set when the body, as decoded, is longer than Request::max_body: the
  // transfer stopped there and `body` holds only its start (the first
  // max_body bytes for a limit below 16 MiB). With a limit of 16 MiB or more,
  // a body whose Content-Length is over the limit is not read at all.
  bool body_over_limit = false;
  // Set when the request failed, or its body was cut short, because its
  // deadline came.
  bool timed_out = false;

  // The first value of a header, names compared ignoring case; "" if absent.
  std::string_view Header(std::string_view name) const;
  // "200 OK" style: the code, a space and the reason (the code alone when the
  // reason is empty).
  std::string StatusLine() const;
};

struct Request {
  std::string method = "GET";     // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  std::string body;               // sent for POST
  // The whole exchange, redirects included, must end by then; no limit by
  // default.
  Clock::time_point deadline = Clock::time_point::max();
  // Read at most this many body bytes, counted after any content decoding
  // (gzip, zstd…), so memory stays bounded whatever the transfer holds. The
  // transfer stops as soon as one more byte arrives.
  size_t max_body = SIZE_MAX;
};

// The URL with any password in its user-info part replaced by "***", so it can
// be shown ("https://user:***@host/path").
std::string RedactUrl(std::string_view url);

// Checks that `url` is an absolute http or https URL that can be requested.
// The error text is the cause Send would give ("malformed URL (…)",
// "unsupported protocol scheme \"ftp\"").
base::Status CheckUrl(std::string_view url);

// One connection-reusing HTTP client (one libcurl easy handle).
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `request`. A response whose header block arrived is returned as OK
  // (whatever its status; body read errors land in body_error). When no
  // response arrives the error text is the cause alone, and its code is
  // kUnavailable where sending again may succeed (connection refused or
  // reset, name lookup, time limit, a TLS handshake cut off) (such as "connection
  // refused", "time limit exceeded while awaiting headers", "proxy refused
  // the tunnel (407)"); callers compose `Get "URL": cause` themselves. Any
  // server text in a cause is escaped as console::ServerText does. A header
  // holding CR, LF or NUL is not sent: the request fails. Redirects are
  // followed only to the same scheme, host and port (at most 10); any other
  // redirect response is returned as it is.
  base::Status Send(const Request& request, Response* response);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http

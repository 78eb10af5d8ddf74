// One request on a libcurl easy handle, hop by hop: the handle's settings,
// the callbacks that collect the response, the reading of curl's result and
// the redirect rule. http::Client performs it on its handle; http::MultiClient
// runs many at once in a multi handle.
//
// Thread contract: an exchange and its handle are used by one thread at a
// time, the one that performs the handle.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/body_buffer.h"
#include "platform/http.h"
#include "platform/status.h"
#include "platform/url_origin.h"
#include "platform/warm_buffer.h"

namespace http {

// Initialises libcurl once per process; every handle is made after it.
void GlobalInit();

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// Parses an absolute http or https URL as a request will use it; the error
// is the cause Client::Send gives ("malformed URL (…)", "unsupported
// protocol scheme \"ftp\"").
base::Status ParseUrl(std::string_view text, UrlHandle* out);

// The sockets of a client's open connections, kept by the handles' socket
// callbacks; it must outlive every handle and connection of the client.
using OpenSockets = std::vector<curl_socket_t>;

class Exchange {
 public:
  // `request`, `response`, `warm` (may be null) and `sockets` must outlive
  // the exchange. The body is received into the buffer `response->body`
  // already holds.
  Exchange(const Request& request, Response* response, memory::WarmBuffer* warm,
           OpenSockets* sockets);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Checks the request's URL; the error is the cause Client::Send gives.
  base::Status Start();
  // Resets `handle` and sets it up for the next hop. An error ends the
  // request without a hop: its time is up, or a header holds a line break.
  base::Status Prepare(CURL* handle);
  // Reads the outcome `rc` of the hop `handle` performed: as Client::Send
  // returns it.
  base::Status Finish(CURL* handle, CURLcode rc);
  // After a Finish that returned OK: true when the response is a redirect to
  // be followed (a GET, within the origin, fewer than 10 so far); the next
  // Prepare goes to its target. Marks a redirect to another origin refused.
  bool Follow();

  // Whether the request may share a connection with others: over HTTPS a
  // server may offer HTTP/2 by ALPN (plain HTTP/2 is never asked for).
  bool MayMultiplex() const { return origin_.scheme == "https"; }

 private:
  // " (through proxy HOST:PORT)" when the hop under way goes through a
  // proxy, else "".
  std::string ThroughProxy() const;

  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnBody(char* data, size_t size, size_t count, void* user);

  struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };

  const Request& request_;
  Response* response_;
  memory::WarmBuffer* warm_;
  OpenSockets* sockets_;
  UrlHandle url_;  // of the next hop
  url::Origin origin_;                    // of the request
  std::unique_ptr<curl_slist, ListFree> headers_;  // of the hop under way
  int followed_ = 0;
  char error_buffer_[CURL_ERROR_SIZE];

  // The hop under way.
  CURL* handle_ = nullptr;
  std::optional<BodyBuffer> body_;
  bool headers_done_ = false;  // the final response's header block is complete
  bool body_started_ = false;
};

}  // namespace http

// One request's exchange on a libcurl easy handle: settings, callbacks,
// results and redirects (the interface is in http_exchange.h).
#include "platform/http_exchange.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/run_counts.h"
#include "platform/ascii.h"
#include "platform/console_text.h"
#include "platform/proxy_env.h"
#include "platform/url_origin.h"

namespace http {
namespace {

constexpr int kMaxRedirects = 10;
constexpr const char* kUserAgent = "gatesync/1.0.0";
// Longer time limits are cut to this (about a century), so curl's own clock
// arithmetic cannot overflow.
constexpr long kMaxTimeoutMs = 100L * 365 * 24 * 3600 * 1000;
constexpr std::string_view kTimeLimitBeforeHeaders =
    "time limit exceeded while awaiting headers";

struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// True when the body arrives as it is sent, so Content-Length is its length.
bool Unencoded(const Response& response) {
  const std::string_view coding = response.Header("Content-Encoding");
  return coding.empty() || EqualIgnoringCase(coding, "identity");
}

// Acknowledges what has arrived at once. A server that writes its header
// block and its body separately, with Nagle's algorithm on (many small HTTP
// servers), holds a short body back until the header block is acknowledged,
// and a client that delays its acknowledgement (as Linux does once requests
// and responses alternate) waits 40 ms or more for every short response.
// Every open connection of the client is acknowledged: libcurl does not tell
// which one a response arrived on, and they are few.
void AcknowledgeNow(const OpenSockets& sockets) {
  const int on = 1;
  for (const curl_socket_t socket : sockets) {
    setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);  // a hint only
  }
}

// The sockets of a client's connections, for AcknowledgeNow.
int OnSocketOpen(void* user, curl_socket_t socket, curlsocktype) {
  static_cast<OpenSockets*>(user)->push_back(socket);
  return CURL_SOCKOPT_OK;
}

int OnSocketClose(void* user, curl_socket_t socket) {
  std::erase(*static_cast<OpenSockets*>(user), socket);
  return close(socket);
}

void StartHeaderBlock(std::string_view status_line, Response* response) {
  response->status = 0;
  response->reason.clear();
  response->headers.clear();
  // "HTTP/1.1 200 OK" or "HTTP/2 200"
  const size_t space = status_line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = status_line.substr(space + 1);
  int code = 0;
  size_t digits = 0;
  while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
    code = code * 10 + (rest[digits++] - '0');
  }
  response->status = code;
  response->reason = TrimBlanks(rest.substr(digits));
}

// "summary (curl's detail)" for a failed transfer.
std::string Describe(CURLcode rc, const char* error_buffer, long os_errno, bool headers_done) {
  std::string summary;
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      summary = headers_done ? "time limit exceeded while reading body"
                             : std::string(kTimeLimitBeforeHeaders);
      break;
    case CURLE_COULDNT_CONNECT:
      summary = os_errno == ECONNREFUSED ? "connection refused" : "cannot connect";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      summary = "cannot resolve host name";
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      summary = "cannot resolve the proxy's host name";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      summary = "TLS certificate verification failed";
      break;
    case CURLE_SSL_CACERT_BADFILE:
      summary = "cannot load the trusted certificates";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      summary = "TLS handshake failed";
      break;
    case CURLE_GOT_NOTHING:
      summary = "connection closed without a response";
      break;
    case CURLE_PARTIAL_FILE:
      summary = "connection closed before the whole body was read";
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      summary = headers_done ? "connection dropped while reading body"
                             : "connection dropped before the response arrived";
      break;
    case CURLE_WEIRD_SERVER_REPLY:
      summary = "malformed response";
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      summary = "cannot decode the body";
      break;
    default:
      summary = headers_done ? "cannot read body" : "request failed";
      break;
  }
  // libcurl's detail may quote what the server sent.
  const std::string_view detail =
      error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
  return summary + " (" + console::ServerText(detail) + ")";
}

// Whether a failure of this kind may pass when the request is sent again:
// the peer was unreachable, went away or ran out of time. A certificate that
// fails verification or a malformed answer will fail the same way again.
bool Transient(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_HTTP2_STREAM:  // the stream was reset, as a connection may be
      return true;
    default:
      return false;
  }
}

// Milliseconds left until `deadline`, rounded up and clamped; 0 when none.
long RemainingMs(Clock::time_point deadline) {
  const Clock::time_point now = Clock::now();
  if (deadline <= now) return 0;
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
  const int64_t ms = ns / 1000000 + (ns % 1000000 != 0 ? 1 : 0);
  return ms > kMaxTimeoutMs ? kMaxTimeoutMs : static_cast<long>(ms);
}

// Peers and host names are always verified. SSL_CERT_FILE and SSL_CERT_DIR,
// when set, take the place of the default certificate file and directory.
void SetTrustStore(CURL* h) {
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  }
}

}  // namespace

base::Status ParseUrl(std::string_view text, UrlHandle* out) {
  UrlHandle url(curl_url());
  if (url == nullptr) return base::Status::Error("out of memory");
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0);
  if (rc == CURLUE_UNSUPPORTED_SCHEME) {
    return base::Status::Error("unsupported protocol scheme (" + std::string(curl_url_strerror(rc)) +
                         ")");
  }
  if (rc != CURLUE_OK) {
    return base::Status::Error("malformed URL (" + std::string(curl_url_strerror(rc)) + ")");
  }
  const std::string scheme = url::Part(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    return base::Status::Error("unsupported protocol scheme \"" + scheme + "\"");
  }
  *out = std::move(url);
  return base::Status();
}

size_t Exchange::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Exchange*>(user);
  const size_t total = size * count;
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  Response* r = t->response_;
  if (line.starts_with("HTTP/")) {
    t->headers_done_ = false;
    StartHeaderBlock(line, r);
  } else if (t->headers_done_) {
    // Trailer fields after a chunked body: not part of the header block.
  } else if (line.empty()) {
    t->headers_done_ = r->status >= 200;  // an informational block is not final
    if (t->headers_done_) AcknowledgeNow(*t->sockets_);
  } else if ((line[0] == ' ' || line[0] == '\t') && !r->headers.empty()) {
    r->headers.back().second.append(" ").append(TrimBlanks(line));  // folded line
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    r->headers.emplace_back(line.substr(0, colon), TrimBlanks(line.substr(colon + 1)));
  }
  return total;
}

// Body bytes arrive here already decoded, so max_body bounds what a
// compressed transfer can cost, whatever its ratio.
size_t Exchange::OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Exchange*>(user);
  const size_t total = size * count;
  if (!t->body_started_) {
    t->body_started_ = true;
    curl_off_t length = -1;
    if (Unencoded(*t->response_) &&
        curl_easy_getinfo(t->handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0) {
      // A body announced larger than a large limit is refused before it is
      // read: reading its first gigabyte would only cost time and memory.
      // Below kChunkSize its start is kept, for error messages that show it.
      const size_t max_body = t->request_.max_body;
      if (static_cast<uint64_t>(length) > max_body && max_body >= BodyBuffer::kChunkSize) {
        t->response_->body_over_limit = true;
        return 0;
      }
      t->body_->Expect(std::min(static_cast<size_t>(length), max_body));
    }
  }
  const size_t room = t->request_.max_body - t->body_->size();
  if (total <= room) {
    t->body_->Append(data, total);
    return total;
  }
  t->body_->Append(data, room);
  t->response_->body_over_limit = true;
  return 0;  // fewer bytes than offered: curl stops the transfer
}

Exchange::Exchange(const Request& request, Response* response, memory::WarmBuffer* warm,
                   OpenSockets* sockets)
    : request_(request), response_(response), warm_(warm), sockets_(sockets) {
  error_buffer_[0] = '\0';
}

Exchange::~Exchange() = default;

base::Status Exchange::Start() {
  UrlHandle url;
  if (base::Status s = ParseUrl(request_.url, &url); !s.ok()) return s;
  origin_ = url::Origin::Of(url.get());
  url_.reset(url.release());
  return base::Status();
}

base::Status Exchange::Prepare(CURL* h) {
  // A body buffer handed in is received into, so a caller can reuse one.
  Response* response = response_;
  std::string buffer = std::move(response->body);
  buffer.clear();
  *response = Response{};
  response->body = std::move(buffer);
  handle_ = nullptr;
  body_.reset();
  headers_done_ = false;
  body_started_ = false;
  const long remaining_ms = RemainingMs(request_.deadline);
  if (remaining_ms == 0) {
    response->timed_out = true;
    return base::Status::Error(base::Status::Code::kUnavailable,
                               std::string(kTimeLimitBeforeHeaders));
  }

  HeaderList headers;
  for (const auto& [name, value] : request_.headers) {
    // A line break would end the header, or the request, early.
    if ((name + value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return base::Status::Error("header " + console::ServerText(name) +
                           " holds a line break or NUL; request not sent");
    }
    // Appending returns the list's head: the new one when the list was empty.
    curl_slist* head = curl_slist_append(headers.get(), (name + ": " + value).c_str());
    if (head == nullptr) return base::Status::Error("out of memory");
    if (headers == nullptr) headers.reset(head);
  }
  headers_.reset(headers.release());

  handle_ = h;
  body_.emplace(&response->body, warm_);
  curl_easy_reset(h);  // keeps the open connections
  error_buffer_[0] = '\0';
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(h, CURLOPT_CURLU, url_.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  SetTrustStore(h);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, remaining_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, remaining_ms);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // curl decodes what it asked for
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get());
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, OnSocketOpen);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, sockets_);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, OnSocketClose);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, sockets_);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  // Large reads: a page of megabytes arrives in fewer, larger pieces.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  if (request_.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request_.body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  stats::Add(&stats::RunCounts::requests);  // a request on its way, until Finish says otherwise
  return base::Status();
}

base::Status Exchange::Finish(CURL* h, CURLcode rc) {
  Response* response = response_;
  // A hop that never got its request out (a refused connection) is not one.
  if (long sent = 0; curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent == 0) {
    stats::Add(&stats::RunCounts::requests, -1);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  headers_.reset();
  if (response->body_over_limit) {
    body_->Abandon();  // of no use whole: not worth joining
  } else {
    body_->Finish();
  }
  body_.reset();
  handle_ = nullptr;
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && response->body_over_limit)) return base::Status();
  long connect_code = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (connect_code >= 300) {
    *response = Response{};
    return base::Status::Error("proxy refused the tunnel (" + std::to_string(connect_code) + ")" +
                               ThroughProxy());
  }
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  std::string cause = Describe(rc, error_buffer_, os_errno, headers_done_);
  // Through a proxy, the connection that failed is the one to the proxy.
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_PROXY) {
    cause += ThroughProxy();
  }
  if (headers_done_) {
    response->body_error = std::move(cause);
    response->body_cut_short = Transient(rc);
    response->timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    return base::Status();
  }
  *response = Response{};
  response->timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  return base::Status::Error(Transient(rc) ? base::Status::Code::kUnavailable
                                           : base::Status::Code::kOther,
                             std::move(cause));
}

std::string Exchange::ThroughProxy() const {
  const std::string proxy =
      ProxyFor(url::Part(url_.get(), CURLUPART_SCHEME), url::Part(url_.get(), CURLUPART_HOST));
  return proxy.empty() ? "" : " (through proxy " + proxy + ")";
}

bool Exchange::Follow() {
  Response* response = response_;
  // Only GETs follow, only within the origin, so credentials stay there.
  if (request_.method != "GET" || followed_ == kMaxRedirects || !IsRedirect(response->status)) {
    return false;
  }
  const std::string_view location = response->Header("Location");
  if (location.empty()) return false;
  UrlHandle next(curl_url_dup(url_.get()));
  if (next == nullptr ||
      curl_url_set(next.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK) {
    return false;
  }
  if (!(url::Origin::Of(next.get()) == origin_)) {
    response->redirect_refused = true;
    return false;
  }
  url_.reset(next.release());
  ++followed_;
  return true;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace http

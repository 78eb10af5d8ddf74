#include "platform/http.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "platform/ascii.h"
#include "platform/http_exchange.h"

namespace http {


std::string_view Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualIgnoringCase(key, name)) return value;
  }
  return {};
}

std::string Response::StatusLine() const {
  std::string line = std::to_string(status);
  if (!reason.empty()) line.append(" ").append(reason);
  return line;
}

base::Status CheckUrl(std::string_view url) {
  UrlHandle parsed;
  return ParseUrl(url, &parsed);
}

struct Client::Impl {
  OpenSockets sockets;      // of the open connection; outlives the handle
  CURL* curl = nullptr;
  memory::WarmBuffer warm;  // the next large body's buffer
};

Client::Client() : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->curl = curl_easy_init();
}

Client::~Client() {
  if (impl_->curl != nullptr) curl_easy_cleanup(impl_->curl);
}

base::Status Client::Send(const Request& request, Response* response) {
  if (impl_->curl == nullptr) return base::Status::Error("cannot start libcurl");
  Exchange exchange(request, response, &impl_->warm, &impl_->sockets);
  if (base::Status s = exchange.Start(); !s.ok()) return s;
  while (true) {
    if (base::Status s = exchange.Prepare(impl_->curl); !s.ok()) return s;
    const CURLcode rc = curl_easy_perform(impl_->curl);
    if (base::Status s = exchange.Finish(impl_->curl, rc); !s.ok()) return s;
    if (!exchange.Follow()) return base::Status();
  }
}

}  // namespace http

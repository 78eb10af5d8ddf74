// Several HTTP requests in flight on one thread, over libcurl's multi
// interface. Each request keeps every rule of http::Client::Send (it is the
// same http::Exchange: trust store, redirects within the origin, body limit
// after decoding, deadline, header checks, accepted encodings). Where the
// server offers HTTP/2 by ALPN the requests share one connection; otherwise
// up to `connections` HTTP/1.1 connections are opened to a host.
//
// Those connections are kept while idle: libcurl's own cache holds 4 times
// the requests in flight, and a request leaves the multi handle as it ends,
// so while the pages in flight wait on one slow page it would close idle
// connections that the next pages then open again (a new handshake, TCP slow
// start afresh). The cache holds `connections` instead: `parallel: 8` against
// a gateway that delays three pages opened 12 connections and now opens 9,
// the token's included.
//
// Thread contract: one thread makes, uses and destroys a client; no thread is
// started (libcurl's resolver aside).
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fetcher.h"
#include "platform/http_exchange.h"
#include "platform/warm_buffer.h"

namespace http {

class MultiClient : public GetsInFlight {
 public:
  explicit MultiClient(int connections);
  ~MultiClient() override;
  MultiClient(const MultiClient&) = delete;
  MultiClient& operator=(const MultiClient&) = delete;

  void Start(uint64_t id, const Request& request, std::string buffer) override;
  bool Next(Clock::time_point until, Ended* ended) override;
  void Cancel(uint64_t id) override;
  size_t InFlight() const override { return running_.size() + ended_.size(); }

 private:
  struct Transfer;

  // Sets the transfer's handle up for its next hop and adds it to the multi
  // handle; a hop that cannot start ends the transfer.
  void Launch(std::unique_ptr<Transfer> transfer);
  // Reads what curl finished: each transfer is followed to its redirect or ended.
  void Collect();
  void End(std::unique_ptr<Transfer> transfer, base::Status status);
  // libcurl itself failed: every transfer ends with its error.
  void EndAll(CURLMcode rc);

  OpenSockets sockets_;  // of the connections; outlives them (see the destructor)
  CURLM* multi_ = nullptr;
  std::vector<CURL*> idle_;  // easy handles to reuse
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> running_;
  std::deque<Ended> ended_;  // ended, not yet handed over
  memory::WarmBuffer warm_;  // the next large body's buffer, for all transfers
};

}  // namespace http

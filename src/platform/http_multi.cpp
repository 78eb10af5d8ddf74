#include "platform/http_multi.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/http_exchange.h"

namespace http {
namespace {

// The longest single wait in curl_multi_poll; curl's own timers are kept too.
// Short because libcurl 7.88 can hold the last answer of an HTTP/2 stream,
// already read off the socket, in its own buffers while the socket is quiet,
// with no timer set; only the next curl_multi_perform hands it over. Measured
// behind nginx (parallel 8, 41 pages held 20 ms each): with a 1000 ms wait,
// 1 run in 10 took 1 to 4 s longer; with 20 ms, none in 120 (median 0.26 s).
// At most 50 wake-ups a second while every transfer waits; no CPU cost shows
// (154 against 158 ms for 200,000 rows at parallel 8, 20 ms a page).
constexpr int kMaxPollMs = 20;

}  // namespace

struct MultiClient::Transfer {
  uint64_t id = 0;
  Request request;
  Response response;
  std::unique_ptr<Exchange> exchange;  // over request and response, which stay put
  CURL* easy = nullptr;
};

MultiClient::MultiClient(int connections) {
  GlobalInit();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) return;
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  const long most = std::max(1, connections);
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, most);
  // Idle connections stay for the next pages (see the header).
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, most);
}

MultiClient::~MultiClient() {
  for (auto& [easy, transfer] : running_) {
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
  }
  running_.clear();
  for (CURL* easy : idle_) curl_easy_cleanup(easy);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

void MultiClient::Start(uint64_t id, const Request& request, std::string buffer) {
  auto transfer = std::make_unique<Transfer>();
  transfer->id = id;
  transfer->request = request;
  transfer->response.body = std::move(buffer);
  transfer->exchange = std::make_unique<Exchange>(transfer->request, &transfer->response, &warm_,
                                                  &sockets_);
  if (multi_ == nullptr) return End(std::move(transfer), base::Status::Error("cannot start libcurl"));
  if (base::Status s = transfer->exchange->Start(); !s.ok()) return End(std::move(transfer), s);
  if (idle_.empty()) {
    transfer->easy = curl_easy_init();
    if (transfer->easy == nullptr) {
      return End(std::move(transfer), base::Status::Error("cannot start libcurl"));
    }
  } else {
    transfer->easy = idle_.back();
    idle_.pop_back();
  }
  Launch(std::move(transfer));
}

void MultiClient::Launch(std::unique_ptr<Transfer> transfer) {
  CURL* easy = transfer->easy;
  if (base::Status s = transfer->exchange->Prepare(easy); !s.ok()) {
    return End(std::move(transfer), s);
  }
  // Wait for a connection that may carry several streams (HTTP/2) rather
  // than open another beside it; over plain HTTP none will, and a request
  // would wait for the first answer on the connection before opening its own.
  if (transfer->exchange->MayMultiplex()) curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    return End(std::move(transfer), base::Status::Error("cannot start libcurl"));
  }
  running_.emplace(easy, std::move(transfer));
}

void MultiClient::End(std::unique_ptr<Transfer> transfer, base::Status status) {
  if (transfer->easy != nullptr) idle_.push_back(transfer->easy);
  Ended ended;
  ended.id = transfer->id;
  ended.status = std::move(status);
  ended.response = std::move(transfer->response);
  ended_.push_back(std::move(ended));
}

void MultiClient::EndAll(CURLMcode rc) {
  const base::Status failure =
      base::Status::Error("request failed (" + std::string(curl_multi_strerror(rc)) + ")");
  while (!running_.empty()) {
    auto it = running_.begin();
    CURL* easy = it->first;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    running_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);  // its connection may be half read
    transfer->easy = nullptr;
    transfer->response = Response{};
    End(std::move(transfer), failure);
  }
}

void MultiClient::Collect() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode rc = message->data.result;  // read before the handle is removed
    auto found = running_.find(easy);
    if (found == running_.end()) continue;
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    running_.erase(found);
    curl_multi_remove_handle(multi_, easy);
    base::Status s = transfer->exchange->Finish(easy, rc);
    if (s.ok() && transfer->exchange->Follow()) {
      Launch(std::move(transfer));
    } else {
      End(std::move(transfer), std::move(s));
    }
  }
}

bool MultiClient::Next(Clock::time_point until, Ended* ended) {
  while (true) {
    if (!ended_.empty()) {
      *ended = std::move(ended_.front());
      ended_.pop_front();
      return true;
    }
    if (running_.empty()) return false;
    int running = 0;
    if (const CURLMcode rc = curl_multi_perform(multi_, &running); rc != CURLM_OK) {
      EndAll(rc);
      continue;
    }
    Collect();
    if (!ended_.empty()) continue;
    const Clock::time_point now = Clock::now();
    if (now >= until) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    const int wait_ms = static_cast<int>(std::min<int64_t>(left, kMaxPollMs));
    if (const CURLMcode rc = curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
        rc != CURLM_OK) {
      EndAll(rc);
    }
  }
}

void MultiClient::Cancel(uint64_t id) {
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->second->id != id) continue;
    curl_multi_remove_handle(multi_, it->first);
    // A handle removed part way may hold a half-read connection: not reused.
    curl_easy_cleanup(it->first);
    running_.erase(it);
    return;
  }
  ended_.erase(std::remove_if(ended_.begin(), ended_.end(),
                              [id](const Ended& e) { return e.id == id; }),
               ended_.end());
}

}  // namespace http

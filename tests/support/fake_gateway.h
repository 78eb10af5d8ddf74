// A gateway in the test process, reached through the API client's fetcher
// seam: it serves a table of rows page by page, answers chosen pages with
// scripted responses, and records every request. Each client that Factory()
// builds stands for one newly obtained token, so a test sees how often the
// API client started over with a fresh token.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/fetcher.h"
#include "platform/oauth2.h"
#include "sdk/init.h"

namespace fake {

// One scripted answer.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set: no response arrives; Get fails with `Get "URL": ` and this cause,
  // and with this code.
  std::string transport_error;
  base::Status::Code transport_code = base::Status::Code::kOther;
  std::string body_error;         // the body was cut short with this failure
  bool body_cut_short = false;    // … by the connection or the time limit
  bool body_over_limit = false;   // the body passed the reader's limit
  bool redirect_refused = false;  // a redirect to another origin, not followed
};

// A response of `status` with `headers` and `body`.
inline Answer Raw(int status, std::vector<std::pair<std::string, std::string>> headers,
                  std::string body) {
  Answer answer;
  answer.status = status;
  answer.headers = std::move(headers);
  answer.body = std::move(body);
  return answer;
}

// An envelope of status 200 with `json` as its body.
inline Answer Ok(std::string json) {
  return Raw(200, {{"Content-Type", "application/json"}}, std::move(json));
}

// A status and headers without a body.
inline Answer NoBody(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return Raw(status, std::move(headers), "");
}

// No response at all.
inline Answer NoResponse(std::string cause) {
  Answer answer;
  answer.transport_error = std::move(cause);
  return answer;
}

// No response, as when the connection was refused or reset: worth a retry.
inline Answer Unavailable(std::string cause) {
  Answer answer = NoResponse(std::move(cause));
  answer.transport_code = base::Status::Code::kUnavailable;
  return answer;
}

struct Request {
  std::string url;
  std::chrono::steady_clock::time_point at;  // on the gateway's clock, when it has one
  int token;               // the client that sent it: 1 for the first one built
  size_t max_body;         // the body limit it asked for
  size_t buffer_capacity;  // room in the body buffer it was handed
};

class Gateway {
 public:
  // The table: `rows` rows {"id":1}, {"id":2}, …; page P of size S holds
  // rows (P-1)*S+1 to P*S.
  int64_t rows = 0;
  // Pages served in a cycle of this many (1: pageNum is ignored); 0: no cycle.
  int64_t cycle = 0;
  // Every page carries the page number asked for in a member of its own, so
  // no two pages are alike.
  bool stamp = false;

  // Dates each request (Request::at) when set.
  base::Clock* clock = nullptr;

  // The next request for page `page` gets `answer`; answers queue up, and a
  // page whose queue is empty is served from the table.
  void AnswerPage(int64_t page, Answer answer) { scripted_[page].push_back(std::move(answer)); }
  // The next token request the API client makes on its own (with retries
  // on) gets `answer`: a token for a status of 200, else a refusal (its
  // status and headers) or no answer; once the queue is empty every token
  // request succeeds.
  void AnswerToken(Answer answer) { token_answers_.push_back(std::move(answer)); }
  int token_requests() const { return token_requests_; }

  const std::vector<Request>& requests() const { return requests_; }
  int clients_built() const { return clients_built_; }

  // The factory of clients that talk to this gateway (which must outlive them).
  sdk::ClientFactory Factory() {
    return [this](std::shared_ptr<oauth2::Config>, int64_t) -> std::unique_ptr<http::Fetcher> {
      return std::make_unique<Client>(this, ++clients_built_);
    };
  }

  // The envelope served when page `asked` of `size` rows is asked for.
  std::string Page(int64_t asked, int64_t size) const {
    const int64_t page = cycle > 0 ? (asked - 1) % cycle + 1 : asked;
    std::string body = R"({"errCode":0,"errMsg":"","requestId":"r-)" + std::to_string(page) +
                       R"(","data":{"totalNum":)" + std::to_string(rows) + ",\"pageSize\":" +
                       std::to_string(size) + ",\"pageNum\":" + std::to_string(page);
    if (stamp) body += ",\"stamp\":" + std::to_string(asked);
    body += ",\"rows\":[";
    const int64_t first = (page - 1) * size + 1;
    for (int64_t id = first; size > 0 && id < first + size && id <= rows; ++id) {
      body += (id == first ? "{\"id\":" : ",{\"id\":") + std::to_string(id) + "}";
    }
    return body + "]}}";
  }

 private:
  class Client : public http::Fetcher {
   public:
    Client(Gateway* gateway, int token) : gateway_(gateway), token_(token) {}
    base::Status PrepareGet(const std::string& url, size_t max_body,
                            http::Request* request) override {
      *request = http::Request();
      request->url = url;
      request->max_body = max_body;
      request->headers.emplace_back("Authorization", "Bearer " + std::to_string(token_));
      return base::Status();
    }

    // As the real client does, a client asks for its token once, until it
    // has one.
    base::Status Authorize(const std::string& url, http::Response* refusal) override {
      *refusal = http::Response{};
      if (has_token_) return base::Status();
      base::Status s = gateway_->Authorize(url, refusal);
      has_token_ = s.ok();
      return s;
    }
    base::Status Send(const http::Request& request, http::Response* response) override {
      return gateway_->Serve(TokenOf(request), request.url, response, request.max_body);
    }

   private:
    Gateway* gateway_;
    int token_;
    bool has_token_ = false;
  };

 public:
  // The number in a request's "Authorization: Bearer N".
  static int TokenOf(const http::Request& request) {
    for (const auto& [name, value] : request.headers) {
      if (name == "Authorization") return std::stoi(value.substr(value.find(' ') + 1));
    }
    return 0;
  }

 private:

  static int64_t QueryValue(const std::string& url, const std::string& name) {
    const size_t at = url.rfind(name + "=");
    return at == std::string::npos ? 0 : std::stoll(url.substr(at + name.size() + 1));
  }

  base::Status Authorize(const std::string& url, http::Response* refusal) {
    ++token_requests_;
    *refusal = http::Response{};
    if (token_answers_.empty()) return base::Status();
    Answer answer = std::move(token_answers_.front());
    token_answers_.pop_front();
    const std::string prefix = "Get \"" + url + "\": Post \"http://127.0.0.1:8080/oauth2/token\": ";
    if (!answer.transport_error.empty()) {
      return base::Status::Error(answer.transport_code, prefix + answer.transport_error);
    }
    if (answer.status == 200) return base::Status();
    refusal->status = answer.status;
    refusal->headers = std::move(answer.headers);
    return base::Status::Error(prefix + "oauth2: cannot fetch token: " +
                               std::to_string(answer.status));
  }

  // As the real client does: the body buffer handed in is cleared and
  // received into. A transport failure's text is its cause alone, as
  // http::Fetcher::Send and http::GetsInFlight give it.
  base::Status Serve(int token, const std::string& url, http::Response* response,
                     size_t max_body) {
    requests_.push_back({url, clock != nullptr ? clock->SteadyNow() : std::chrono::steady_clock::time_point{},
                         token, max_body, response->body.capacity()});
    const int64_t page = QueryValue(url, "pageNum");
    Answer answer;
    if (auto queued = scripted_.find(page); queued != scripted_.end() && !queued->second.empty()) {
      answer = std::move(queued->second.front());
      queued->second.pop_front();
    } else {
      answer = Ok(Page(page, QueryValue(url, "pageSize")));
    }
    if (!answer.transport_error.empty()) {
      return base::Status::Error(answer.transport_code, answer.transport_error);
    }
    std::string buffer = std::move(response->body);
    *response = http::Response{};
    response->status = answer.status;
    response->headers = std::move(answer.headers);
    buffer.assign(answer.body);
    response->body = std::move(buffer);
    response->body_error = std::move(answer.body_error);
    response->body_cut_short = answer.body_cut_short;
    response->body_over_limit = answer.body_over_limit;
    response->redirect_refused = answer.redirect_refused;
    return base::Status();
  }

  friend class Transport;
  std::map<int64_t, std::deque<Answer>> scripted_;
  std::deque<Answer> token_answers_;
  int token_requests_ = 0;
  std::vector<Request> requests_;
  int clients_built_ = 0;
};

// Several requests in flight at this gateway (an http::GetsInFlight): each is
// served when Next hands it over, the first started first or, `reversed`,
// the last started first, so that pages end out of their order. The token
// is the number in the request's "Authorization: Bearer N".
class Transport : public http::GetsInFlight {
 public:
  explicit Transport(Gateway* gateway, bool reversed = false)
      : gateway_(gateway), reversed_(reversed) {}

  void Start(uint64_t id, const http::Request& request, std::string buffer) override {
    started_.push_back({id, request, std::move(buffer)});
    most_ = std::max(most_, started_.size());
  }
  bool Next(http::Clock::time_point, Ended* ended) override {
    if (started_.empty()) return false;
    Started next = reversed_ ? std::move(started_.back()) : std::move(started_.front());
    if (reversed_) {
      started_.pop_back();
    } else {
      started_.pop_front();
    }
    *ended = Ended();
    ended->id = next.id;
    ended->response.body = std::move(next.buffer);
    ended->status = gateway_->Serve(Gateway::TokenOf(next.request), next.request.url,
                                    &ended->response, next.request.max_body);
    return true;
  }
  void Cancel(uint64_t id) override {
    for (auto it = started_.begin(); it != started_.end(); ++it) {
      if (it->id == id) {
        started_.erase(it);
        ++cancelled_;
        return;
      }
    }
  }
  size_t InFlight() const override { return started_.size(); }

  size_t most_in_flight() const { return most_; }
  int cancelled() const { return cancelled_; }

 private:
  struct Started {
    uint64_t id;
    http::Request request;
    std::string buffer;
  };
  Gateway* gateway_;
  bool reversed_;
  std::deque<Started> started_;
  size_t most_ = 0;
  int cancelled_ = 0;
};

}  // namespace fake

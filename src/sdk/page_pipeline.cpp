#include "sdk/page_pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/progress.h"
#include "sdk/api.h"
#include "sdk/model.h"
#include "sdk/paging_guard.h"
#include "sdk/retry_policy.h"

namespace sdk {
namespace {

// One page of the window, from its first request until it is handed on.
struct Slot {
  std::string url;
  uint64_t request = 0;  // the request in flight; 0 when none
  int token = 0;         // the token generation it was sent with
  int refusals = 0;      // A401OT answers to this page so far
  std::unique_ptr<RequestRetries> retries;  // its transient faults so far
  // Set while a retry waits to go out, at `due`, into `buffer`.
  bool waiting = false;
  http::Clock::time_point due;
  std::string buffer;
  bool ended = false;    // `status` and `page` hold its outcome
  base::Status status;
  DataResult page;
};

class Pipeline {
 public:
  Pipeline(OAuth2Client* client, http::GetsInFlight* transport, std::string apiPath,
           int64_t pageSize, int inFlight)
      : client_(client),
        transport_(transport),
        apiPath_(std::move(apiPath)),
        pageSize_(pageSize),
        inFlight_(std::max(1, inFlight)) {}

  // Requests still in flight are stopped: their pages are not wanted.
  ~Pipeline() {
    for (const auto& [id, pageNum] : pageOf_) transport_->Cancel(id);
  }

  base::Status Run(RowList* rows);

 private:
  // Asks for page `pageNum` with the current token, its body received into
  // `buffer`; a request that cannot be made ends the page with its error.
  void Send(int64_t pageNum, Slot* slot, std::string buffer);
  // Reads an answer into its page's slot, or has a refused or failed page
  // sent again.
  void Arrive(http::GetsInFlight::Ended ended);
  // Page `pageNum` failed with `failure`: when `advice` and its retries allow,
  // its retry is announced and set to go out after the wait; otherwise the
  // page ends with the error.
  void Retry(int64_t pageNum, Slot* slot, const base::Status& failure, const RetryAdvice& advice,
             std::string buffer);
  // One new token for every request sent with the current one.
  void RenewToken(const Slot& slot);
  // Sends the retries that are due; with `force`, the first one waiting
  // whatever the time (its wait was slept on the client's clock).
  void SendDue(bool force);
  // The page's outcome is known; a failure or a page without rows ends the
  // walk there, so the pages after it are dropped.
  void End(int64_t pageNum, Slot* slot, base::Status status);
  std::string SpareBuffer();

  OAuth2Client* client_;
  http::GetsInFlight* transport_;
  std::string apiPath_;
  int64_t pageSize_;
  int inFlight_;

  std::map<int64_t, Slot> window_;                // pages [head, next) not yet handed on
  std::unordered_map<uint64_t, int64_t> pageOf_;  // request in flight -> its page
  int64_t next_ = 1;                              // the next page to ask for
  int64_t last_ = std::numeric_limits<int64_t>::max();  // no page beyond it is asked for
  uint64_t lastRequest_ = 0;
  int token_ = 0;                    // counts the tokens replaced after a refusal
  std::vector<std::string> spare_;  // buffers of pages handed on, for the next bodies
};

std::string Pipeline::SpareBuffer() {
  if (spare_.empty()) return std::string();
  std::string buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void Pipeline::Send(int64_t pageNum, Slot* slot, std::string buffer) {
  RequestRetries tokenRetries(client_->Retries, client_->clock);
  if (base::Status s = client_->Authorize(slot->url, pageNum, &tokenRetries); !s.ok()) {
    spare_.push_back(std::move(buffer));
    return End(pageNum, slot, std::move(s));
  }
  http::Request request;
  if (base::Status s = client_->Client->PrepareGet(slot->url, kMaxPageBytes, &request); !s.ok()) {
    spare_.push_back(std::move(buffer));
    return End(pageNum, slot, GetFailure(s));
  }
  slot->request = ++lastRequest_;
  slot->token = token_;
  pageOf_[slot->request] = pageNum;
  transport_->Start(slot->request, request, std::move(buffer));
}

void Pipeline::End(int64_t pageNum, Slot* slot, base::Status status) {
  slot->ended = true;
  slot->status = std::move(status);
  if (slot->status.ok() && !slot->page.Rows.rows.empty()) return;
  if (pageNum >= last_) return;
  last_ = pageNum;
  for (auto it = window_.upper_bound(pageNum); it != window_.end(); it = window_.erase(it)) {
    if (it->second.request != 0) {
      transport_->Cancel(it->second.request);
      pageOf_.erase(it->second.request);
    }
  }
  next_ = std::min(next_, pageNum + 1);
}

void Pipeline::RenewToken(const Slot& slot) {
  if (slot.token != token_) return;  // sent before the last renewal: the new token will do
  client_->Client = client_->newClient(client_->conf, client_->timeoutNs);
  ++token_;
}

void Pipeline::Retry(int64_t pageNum, Slot* slot, const base::Status& failure,
                     const RetryAdvice& advice, std::string buffer) {
  if (slot->retries == nullptr) {
    slot->retries = std::make_unique<RequestRetries>(client_->Retries, client_->clock);
  }
  // The wait is spent receiving the other pages (see Run).
  std::chrono::milliseconds wait{0};
  base::Status end =
      slot->retries->Schedule(failure, advice, "page " + std::to_string(pageNum), pageNum, &wait);
  if (!end.ok()) {
    spare_.push_back(std::move(buffer));
    return End(pageNum, slot, std::move(end));
  }
  if (advice.action == RetryAdvice::Action::kRetryNewToken) RenewToken(*slot);
  slot->waiting = true;
  slot->due = http::Clock::now() + wait;
  slot->buffer = std::move(buffer);
}

void Pipeline::Arrive(http::GetsInFlight::Ended ended) {
  const auto found = pageOf_.find(ended.id);
  if (found == pageOf_.end()) return;  // cancelled
  const int64_t pageNum = found->second;
  pageOf_.erase(found);
  Slot& slot = window_.at(pageNum);
  slot.request = 0;
  if (!ended.status.ok()) {
    // As the fetcher tells it: `Get "URL": cause`.
    const base::Status got = base::Status::Error(
        ended.status.code(), "Get \"" + http::RedactUrl(slot.url) + "\": " + ended.status.text());
    const RetryAdvice advice = AdviseNoAnswer(got, ended.status.text());
    return Retry(pageNum, &slot, GetFailure(got), advice, std::move(ended.response.body));
  }
  RowIndexBuilder index(kEnvelopeRowsPath);  // built as the body is checked
  APIResult envelope;
  base::Status read = client_->ReadEnvelope(slot.url, pageNum, ended.response, &envelope, &index);
  if (read.code() == base::Status::Code::kTokenRefused) {
    if (slot.refusals < kMaxTokenRetries) {
      ++slot.refusals;
      RenewToken(slot);
      return Send(pageNum, &slot, std::move(ended.response.body));
    }
  } else if (!read.ok()) {
    const RetryAdvice advice = AdviseAnswer(ended.response, client_->clock->Now());
    return Retry(pageNum, &slot, read, advice, std::move(ended.response.body));
  }
  std::string data;
  if (read.ok()) read = OAuth2Client::TakeData(envelope, &ended.response, &data);
  if (read.ok()) read = decodeDataResult(std::move(data), &slot.page, &index);
  End(pageNum, &slot, std::move(read));
}

void Pipeline::SendDue(bool force) {
  const http::Clock::time_point now = http::Clock::now();
  for (auto& [pageNum, slot] : window_) {
    if (!slot.waiting || (slot.due > now && !force)) continue;
    slot.waiting = false;
    force = false;
    Send(pageNum, &slot, std::move(slot.buffer));
    progress::PageRequested(window_.begin()->first);  // the wait is over
  }
}

base::Status Pipeline::Run(RowList* rows) {
  PagingGuard guard(pageSize_);
  for (int64_t head = 1;; ++head) {
    progress::PageRequested(head);
    while (true) {
      // Keep the window full: pages head … head+N-1.
      while (next_ < head + inFlight_ && next_ <= last_) {
        const int64_t pageNum = next_++;
        Slot& slot = window_[pageNum];
        slot.url = pageUrl(client_->BaseUrl, apiPath_, pageNum, pageSize_);
        if (base::Status s = checkOrigin(client_->BaseUrl, apiPath_, slot.url); !s.ok()) {
          End(pageNum, &slot, std::move(s));
        } else {
          Send(pageNum, &slot, SpareBuffer());
        }
      }
      SendDue(false);
      if (window_.at(head).ended) break;
      http::Clock::time_point until = http::Clock::time_point::max();
      for (const auto& [pageNum, slot] : window_) {
        if (slot.waiting) until = std::min(until, slot.due);
      }
      if (transport_->InFlight() == 0) {
        // Nothing arrives meanwhile: the wait is slept on the client's clock.
        if (until == http::Clock::time_point::max()) {
          return base::Status::Error("page " + std::to_string(head) + " was lost in flight");
        }
        client_->clock->SleepFor(
            std::chrono::ceil<std::chrono::milliseconds>(until - http::Clock::now()));
        SendDue(true);
        continue;
      }
      http::GetsInFlight::Ended ended;
      if (transport_->Next(until, &ended)) Arrive(std::move(ended));
    }
    Slot slot = std::move(window_.at(head));
    window_.erase(head);
    if (!slot.status.ok()) return slot.status;
    DataResult& page = slot.page;
    progress::PageReceived(page.Rows.rows.size(), DataText(page.Rows.text).size());
    if (page.Rows.rows.empty()) return base::Status();
    if (base::Status s = guard.Admit(head, page, *rows); !s.ok()) return s;
    if (std::string spare = rows->Append(std::move(page.Rows)); spare.capacity() > 0) {
      spare_.push_back(std::move(spare));
    }
    if (!rows->status().ok()) return rows->status();  // the spill file or the key check failed
  }
}

}  // namespace

base::Status GetAllRowsInFlight(OAuth2Client* client, http::GetsInFlight* transport,
                                const std::string& apiPath, int64_t pageSize, int inFlight,
                                RowList* rows) {
  Pipeline pipeline(client, transport, apiPath, pageSize, inFlight);
  return pipeline.Run(rows);
}

}  // namespace sdk

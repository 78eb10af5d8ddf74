#include "sdk/page_walk.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/progress.h"
#include "platform/run_counts.h"
#include "sdk/api.h"
#include "sdk/model.h"
#include "sdk/paging_guard.h"

namespace sdk {

void OneAtATime::Start(uint64_t id, const http::Request& request, std::string buffer) {
  pending_.push_back({id, request, std::move(buffer)});
}

bool OneAtATime::Next(http::Clock::time_point, Ended* ended) {
  if (pending_.empty()) return false;
  Pending next = std::move(pending_.front());
  pending_.pop_front();
  *ended = Ended();
  ended->id = next.id;
  ended->response.body = std::move(next.buffer);
  ended->status = client_->Client->Send(next.request, &ended->response);
  return true;
}

void OneAtATime::Cancel(uint64_t id) {
  std::erase_if(pending_, [id](const Pending& p) { return p.id == id; });
}

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
constexpr SteadyTime kNever = SteadyTime::max();

// One page of the window, from its first request until it is handed on.
struct Slot {
  Slot(int64_t pageNum, std::string url, int64_t retries, base::Clock* clock)
      : request(pageNum, std::move(url), retries, clock) {}
  PageRequest request;
  uint64_t id = 0;  // the request in flight; 0 when none
  // Set while the page waits to go out at `due`, into `buffer`; `shown` is
  // the page its wait is shown for (0: the token request's).
  bool waiting = false;
  SteadyTime due;
  int64_t shown = 0;
  std::string buffer;
  bool ended = false;  // `status` and `page` hold its outcome
  base::Status status;
  DataResult page;
};

class Walk {
 public:
  Walk(OAuth2Client* client, http::GetsInFlight* transport, std::string apiPath, int64_t pageSize,
       int inFlight)
      : client_(client),
        transport_(transport),
        clock_(client->clock),
        apiPath_(std::move(apiPath)),
        pageSize_(pageSize),
        inFlight_(std::max(1, inFlight)),
        token_(0, std::string(), client->Retries, client->clock) {}

  // Requests still in flight are stopped: their pages are not wanted.
  ~Walk() {
    for (const auto& [id, pageNum] : pageOf_) transport_->Cancel(id);
  }

  base::Status Run(RowList* rows);

 private:
  // Keeps pages head … head+N-1 asked for.
  void Fill();
  // Sends page `pageNum` with the current token, its body received into
  // `buffer`: the token first where it is asked for on its own; while the
  // token request waits to be retried, the page waits with it.
  void Send(int64_t pageNum, Slot* slot, std::string buffer);
  // Judges an answer and carries the verdict out.
  void Arrive(http::GetsInFlight::Ended ended);
  // The page waits `wait` before it goes again.
  void WaitToSend(Slot* slot, SteadyTime due, int64_t shown, std::string buffer);
  // Sends every waiting page whose due time has come.
  void SendDue();
  // Until the next answer or the next due time, whichever is first.
  base::Status Wait();
  // The page's outcome is known; a failure or a page without rows ends the
  // walk there, so the pages after it are dropped.
  void End(int64_t pageNum, Slot* slot, base::Status status);
  // Hands page `pageNum` on, in page order; `*last` is set when it ends the
  // table.
  base::Status HandOn(int64_t pageNum, DataResult* page, RowList* rows, bool* last);
  std::string SpareBuffer();

  OAuth2Client* client_;
  http::GetsInFlight* transport_;
  base::Clock* clock_;
  std::string apiPath_;
  int64_t pageSize_;
  int inFlight_;
  PagingGuard guard_{pageSize_};

  std::map<int64_t, Slot> window_;                // pages [head, next) not yet handed on
  std::unordered_map<uint64_t, int64_t> pageOf_;  // request in flight -> its page
  int64_t head_ = 1;                              // the next page to hand on
  int64_t next_ = 1;                              // the next page to ask for
  int64_t last_ = std::numeric_limits<int64_t>::max();  // no page beyond it is asked for
  uint64_t lastRequest_ = 0;
  PageRequest token_;             // the token request's retries
  SteadyTime tokenDue_{};         // no page goes out before the token's retry
  std::vector<std::string> spare_;  // buffers of pages handed on, for the next bodies
};

std::string Walk::SpareBuffer() {
  if (spare_.empty()) return std::string();
  std::string buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void Walk::Fill() {
  while (next_ < head_ + inFlight_ && next_ <= last_) {
    const int64_t pageNum = next_++;
    Slot& slot = window_
                     .try_emplace(pageNum, pageNum, pageUrl(client_->BaseUrl, apiPath_, pageNum, pageSize_),
                                  client_->Retries, clock_)
                     .first->second;
    if (base::Status s = checkOrigin(client_->BaseUrl, apiPath_, slot.request.url); !s.ok()) {
      End(pageNum, &slot, std::move(s));
    } else {
      Send(pageNum, &slot, SpareBuffer());
    }
  }
}

void Walk::WaitToSend(Slot* slot, SteadyTime due, int64_t shown, std::string buffer) {
  slot->waiting = true;
  slot->due = due;
  slot->shown = shown;
  slot->buffer = std::move(buffer);
}

void Walk::Send(int64_t pageNum, Slot* slot, std::string buffer) {
  if (clock_->SteadyNow() < tokenDue_) return WaitToSend(slot, tokenDue_, 0, std::move(buffer));
  const Verdict token = client_->Authorize(&token_, slot->request.url);
  if (token.next == Verdict::Next::kFail) {
    spare_.push_back(std::move(buffer));
    return End(pageNum, slot, token.status);
  }
  if (token.next == Verdict::Next::kRetry) {
    tokenDue_ = clock_->SteadyNow() + token.wait;
    return WaitToSend(slot, tokenDue_, 0, std::move(buffer));
  }
  http::Request request;
  if (base::Status s = client_->PrepareGet(&slot->request, &request); !s.ok()) {
    spare_.push_back(std::move(buffer));
    return End(pageNum, slot, std::move(s));
  }
  slot->id = ++lastRequest_;
  pageOf_[slot->id] = pageNum;
  transport_->Start(slot->id, request, std::move(buffer));
}

void Walk::End(int64_t pageNum, Slot* slot, base::Status status) {
  slot->ended = true;
  slot->status = std::move(status);
  if (slot->status.ok() && !slot->page.Rows.rows.empty()) return;
  if (pageNum >= last_) return;
  last_ = pageNum;
  for (auto it = window_.upper_bound(pageNum); it != window_.end(); it = window_.erase(it)) {
    if (it->second.id != 0) {
      transport_->Cancel(it->second.id);
      pageOf_.erase(it->second.id);
    }
  }
  next_ = std::min(next_, pageNum + 1);
}

void Walk::Arrive(http::GetsInFlight::Ended ended) {
  const auto found = pageOf_.find(ended.id);
  if (found == pageOf_.end()) return;  // cancelled
  const int64_t pageNum = found->second;
  pageOf_.erase(found);
  Slot& slot = window_.at(pageNum);
  slot.id = 0;
  RowIndexBuilder index(kEnvelopeRowsPath);  // built as the body is checked
  std::string data;
  const Verdict verdict = client_->Judge(&slot.request, &ended, &index, &data);
  switch (verdict.next) {
    case Verdict::Next::kDone:
      return End(pageNum, &slot, decodeDataResult(std::move(data), &slot.page, &index));
    case Verdict::Next::kResend:
      return Send(pageNum, &slot, std::move(ended.response.body));
    case Verdict::Next::kRetry:
      return WaitToSend(&slot, clock_->SteadyNow() + verdict.wait, pageNum,
                        std::move(ended.response.body));
    case Verdict::Next::kFail:
      spare_.push_back(std::move(ended.response.body));
      return End(pageNum, &slot, verdict.status);
  }
}

void Walk::SendDue() {
  const SteadyTime now = clock_->SteadyNow();
  bool sent = false;
  for (auto& [pageNum, slot] : window_) {
    if (!slot.waiting || slot.due > now) continue;
    slot.waiting = false;
    sent = true;
    Send(pageNum, &slot, std::move(slot.buffer));
  }
  if (sent) progress::PageRequested(head_);  // the wait is over
}

base::Status Walk::Wait() {
  const Slot* first = nullptr;  // the next page due
  for (const auto& [pageNum, slot] : window_) {
    if (slot.waiting && (first == nullptr || slot.due < first->due)) first = &slot;
  }
  SteadyTime until = first != nullptr ? first->due : kNever;
  if (first != nullptr && progress::Shown()) {
    // The line counts the wait down: wake at each whole second left.
    const SteadyTime now = clock_->SteadyNow();
    const auto left = std::chrono::ceil<std::chrono::seconds>(first->due - now);
    progress::RetryWaiting(first->shown, std::max<int64_t>(1, left.count()));
    if (left > std::chrono::seconds(1)) until = first->due - (left - std::chrono::seconds(1));
  }
  if (transport_->InFlight() == 0) {
    // Nothing arrives meanwhile: the wait is slept on the clock.
    if (until == kNever) {
      return base::Status::Error("page " + std::to_string(head_) + " was lost in flight");
    }
    clock_->SleepFor(std::chrono::ceil<std::chrono::milliseconds>(until - clock_->SteadyNow()));
    return base::Status();
  }
  http::GetsInFlight::Ended ended;
  if (transport_->Next(until, &ended)) Arrive(std::move(ended));
  return base::Status();
}

base::Status Walk::HandOn(int64_t pageNum, DataResult* page, RowList* rows, bool* last) {
  progress::PageReceived(page->Rows.rows.size(), DataText(page->Rows.text).size(), page->TotalNum,
                         pageSize_);
  *last = page->Rows.rows.empty();
  if (*last) {
    stats::PageHandedOn(0);  // the empty last page ends the table
    return base::Status();
  }
  if (base::Status s = guard_.Admit(pageNum, *page, *rows); !s.ok()) return s;
  stats::PageHandedOn(static_cast<int64_t>(page->Rows.rows.size()));
  if (std::string spare = rows->Append(std::move(page->Rows)); spare.capacity() > 0) {
    spare_.push_back(std::move(spare));
  }
  return rows->status();  // the spill file may have failed
}

base::Status Walk::Run(RowList* rows) {
  for (;; ++head_) {
    progress::PageRequested(head_);
    while (true) {
      Fill();
      SendDue();
      if (window_.at(head_).ended) break;
      if (base::Status s = Wait(); !s.ok()) return s;
    }
    Slot slot = std::move(window_.at(head_));
    window_.erase(head_);
    if (!slot.status.ok()) return slot.status;
    bool last = false;
    if (base::Status s = HandOn(head_, &slot.page, rows, &last); !s.ok() || last) return s;
  }
}

}  // namespace

base::Status WalkPages(OAuth2Client* client, http::GetsInFlight* transport,
                       const std::string& apiPath, int64_t pageSize, int inFlight, RowList* rows) {
  Walk walk(client, transport, apiPath, pageSize, inFlight);
  return walk.Run(rows);
}

}  // namespace sdk

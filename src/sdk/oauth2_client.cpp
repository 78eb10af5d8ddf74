#include "sdk/oauth2_client.h"

#include <utility>

#include "platform/console_text.h"
#include "platform/run_counts.h"
#include "sdk/api.h"
#include "sdk/model.h"
#include "sdk/page_walk.h"
#include "sdk/retry_policy.h"

namespace sdk {

std::string CauseAfter(const std::string& text, const std::string& prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

base::Status GetFailure(const base::Status& s) {
  return base::Status::Error(s.code(), "invoke api get fail: " + s.text());
}

void OAuth2Client::RenewToken(int sentWith) {
  if (sentWith != tokenGeneration_) return;  // sent before the last renewal: the new token will do
  Client = newClient(conf, timeoutNs);
  ++tokenGeneration_;
}

base::Status OAuth2Client::ReadEnvelope(const PageRequest& page, const http::Response& response,
                                        APIResult* envelope, RowIndexBuilder* rows) {
  stats::Add(&stats::RunCounts::bytes_received, static_cast<int64_t>(response.body.size()));
  if (response.status == 200 && response.body_over_limit) {
    return base::Status::Error("page " + std::to_string(page.pageNum) +
                               " is larger than the limit of " + std::to_string(kMaxPageBytes) +
                               " bytes");
  }
  return parseApiResult(page.url, response, Debug, envelope, rows);
}

base::Status OAuth2Client::TakeData(const APIResult& envelope, http::Response* response,
                                    std::string* data) {
  if (envelope.ErrCode != 0) {
    if (envelope.ErrMsg.empty()) {
      return base::Status::Error("gateway error " + std::to_string(envelope.ErrCode) + " (no message)");
    }
    return base::Status::Error(console::ServerTextCut(envelope.ErrMsg));
  }
  // The body itself becomes the data, so the page is never moved.
  keepDataInPlace(&response->body, envelope);
  *data = std::move(response->body);
  return base::Status();
}

Verdict OAuth2Client::RetryOrFail(PageRequest* request, const base::Status& failure,
                                  const RetryAdvice& advice, std::string_view what) {
  Verdict verdict;
  verdict.status = request->retried.Schedule(failure, advice, what, request->pageNum, &verdict.wait);
  verdict.next = verdict.status.ok() ? Verdict::Next::kRetry : Verdict::Next::kFail;
  return verdict;
}

Verdict OAuth2Client::Authorize(PageRequest* token, const std::string& url) {
  if (Retries <= 0) return Verdict();
  http::Response refusal;
  const base::Status s = Client->Authorize(url, &refusal);
  if (s.ok()) {
    token->retried.Succeeded();
    return Verdict();
  }
  const std::string prefix =
      http::FailurePrefix("Get", url) + http::FailurePrefix("Post", conf->token_url);
  const RetryAdvice advice = refusal.status != 0
                                 ? AdviseAnswer(refusal, clock->Now())
                                 : AdviseNoAnswer(s, CauseAfter(s.text(), prefix));
  return RetryOrFail(token, GetFailure(s), advice, "token request");
}

base::Status OAuth2Client::PrepareGet(PageRequest* page, http::Request* request) {
  page->token = tokenGeneration_;
  if (base::Status s = Client->PrepareGet(page->url, kMaxPageBytes, request); !s.ok()) {
    return GetFailure(s);
  }
  return base::Status();
}

Verdict OAuth2Client::Judge(PageRequest* page, http::GetsInFlight::Ended* ended,
                            RowIndexBuilder* index, std::string* data) {
  const std::string what = "page " + std::to_string(page->pageNum);
  if (!ended->status.ok()) {
    const base::Status got = GetFailure(http::RequestFailure("Get", page->url, ended->status));
    return RetryOrFail(page, got, AdviseNoAnswer(ended->status, ended->status.text()), what);
  }
  APIResult envelope;
  base::Status read = ReadEnvelope(*page, ended->response, &envelope, index);
  if (read.code() == base::Status::Code::kTokenRefused) {
    Verdict verdict;
    verdict.next = Verdict::Next::kResend;
    if (page->token != tokenGeneration_) return verdict;  // a token already replaced
    if (page->refusals >= kMaxTokenRetries) {
      verdict.next = Verdict::Next::kFail;
      verdict.status = std::move(read);
      return verdict;
    }
    // The gateway refused the token: start over with a fresh one.
    ++page->refusals;
    RenewToken(page->token);
    return verdict;
  }
  if (!read.ok()) {
    const RetryAdvice advice = AdviseAnswer(ended->response, clock->Now());
    Verdict verdict = RetryOrFail(page, read, advice, what);
    // A Bearer invalid_token: the next attempt goes with a new token.
    if (verdict.next == Verdict::Next::kRetry &&
        advice.action == RetryAdvice::Action::kRetryNewToken) {
      RenewToken(page->token);
    }
    return verdict;
  }
  Verdict verdict;
  verdict.status = TakeData(envelope, &ended->response, data);
  if (!verdict.status.ok()) verdict.next = Verdict::Next::kFail;
  return verdict;
}

base::Status OAuth2Client::GetAllRows(const std::string& apiPath, int64_t pageSize, RowList* rows) {
  OneAtATime transport(this);
  return WalkPages(this, &transport, apiPath, pageSize, 1, rows);
}

}  // namespace sdk

/*
 * Fetches the rows of an API page by page and gathers them in one list. GetAllRows asks GetRows
 * for each page; GetRows has HttpGet deliver the data text and decodes it with the row index built
 * on the way. HttpGet loops over authorising, sending and judging the answer until the page is
 * accepted or an error is final. One body buffer circulates through all of this: it goes into the
 * response, comes back as the page's data, and returns from the row list as spareBody_ for the
 * next page.
 */
#include "sdk/oauth2_client.h"

#include <mutex>
#include <utility>

#include "platform/console_text.h"
#include "platform/progress.h"
#include "sdk/api.h"
#include "sdk/init.h"
#include "sdk/model.h"
#include "sdk/paging_guard.h"
#include "sdk/retry_policy.h"

namespace sdk {

// With the prefix `Get "U": `, the text `Get "U": timeout` gives `timeout`; a text that starts
// otherwise comes back whole.
std::string CauseAfter(const std::string& text, const std::string& prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

// Keeps the code of `s`, so callers can still branch on it after the text has changed.
base::Status GetFailure(const base::Status& s) {
  return base::Status::Error(s.code(), "invoke api get fail: " + s.text());
}

void OAuth2Client::retryAdd() {
  std::unique_lock hold(SharedClientLock());
  ++RetryCount;
}

void OAuth2Client::retryRest() {
  std::unique_lock hold(SharedClientLock());
  RetryCount = 0;
}

base::Status OAuth2Client::ReadEnvelope(const std::string& url, int64_t pageNum,
                                        const http::Response& response, APIResult* envelope,
                                        RowIndexBuilder* rows) {
  // Tested before parsing, so that an oversized body is reported by its limit and not as a parse
  // error. Other statuses go on to parseApiResult, which builds their error from the headers.
  if (response.status == 200 && response.body_over_limit) {
    return base::Status::Error("page " + std::to_string(pageNum) + " is larger than the limit of " +
                         std::to_string(kMaxPageBytes) + " bytes");
  }
  return parseApiResult(url, response, Debug, envelope, rows);
}

base::Status OAuth2Client::TakeData(const APIResult& envelope, http::Response* response,
                                    std::string* data) {
  // An errCode other than 0 fails the page even though the HTTP status was 200.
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

base::Status OAuth2Client::Authorize(const std::string& url, int64_t pageNum,
                                     RequestRetries* retries) {
  if (Retries <= 0) return base::Status();
  // A failed token request is reported inside the GET that needed it, so both URLs precede the
  // cause that the advice is based on.
  const std::string tokenPrefix = "Get \"" + http::RedactUrl(url) + "\": Post \"" +
                                  http::RedactUrl(conf->token_url) + "\": ";
  while (true) {
    http::Response refusal;
    base::Status s = Client->Authorize(url, &refusal);
    if (s.ok()) break;
    // Status 0 means that no answer came back, so the advice has only the error text to go by;
    // otherwise it is drawn from the answer itself.
    const RetryAdvice advice = refusal.status != 0
                                   ? AdviseAnswer(refusal, clock->Now())
                                   : AdviseNoAnswer(s, CauseAfter(s.text(), tokenPrefix));
    if (base::Status end = retries->Next(GetFailure(s), advice, "token request", 0); !end.ok()) {
      return end;
    }
    progress::PageRequested(pageNum);  // after the wait the page is asked for again
  }
  retries->Succeeded();
  return base::Status();
}

base::Status OAuth2Client::HttpGet(const std::string& url, int64_t pageNum, std::string* data,
                                   RowIndexBuilder* rows) {
  // Token and page faults are counted apart, and both counters live outside the loop, so a repeat
  // of the page does not start its allowance afresh.
  RequestRetries tokenRetries(Retries, clock);
  RequestRetries pageRetries(Retries, clock);
  const std::string page = "page " + std::to_string(pageNum);
  const std::string getPrefix = "Get \"" + http::RedactUrl(url) + "\": ";
  // After a wait the page is asked for again: the progress line says so.
  const auto again = [pageNum] { progress::PageRequested(pageNum); };
  while (true) {
    if (base::Status s = Authorize(url, pageNum, &tokenRetries); !s.ok()) return s;
    http::Response response;
    // Lends the caller's buffer to the response, so its memory can be used again for this body.
    response.body = std::move(*data);
    if (base::Status s = Client->Get(url, &response, kMaxPageBytes); !s.ok()) {
      const RetryAdvice advice = AdviseNoAnswer(s, CauseAfter(s.text(), getPrefix));
      if (base::Status end = pageRetries.Next(GetFailure(s), advice, page, pageNum); !end.ok()) {
        return end;
      }
      again();
      continue;
    }
    APIResult envelope;
    base::Status parsed = ReadEnvelope(url, pageNum, response, &envelope, rows);
    if (!parsed.ok()) {
      // With a limit of 4, four refusals in a row each get a new client; the fifth matches neither
      // branch and is returned as the error.
      if (parsed.code() == base::Status::Code::kTokenRefused && RetryCount < kMaxTokenRetries) {
        // The gateway refused the token: start over with a fresh one.
        retryAdd();
        Client = newClient(conf, timeoutNs);
        *data = std::move(response.body);  // the repeat is received into the same buffer
        continue;
      }
      // A refused token must not get here, or it would also use up the page's transient retries.
      if (parsed.code() != base::Status::Code::kTokenRefused) {
        const RetryAdvice advice = AdviseAnswer(response, clock->Now());
        if (base::Status end = pageRetries.Next(parsed, advice, page, pageNum); !end.ok()) {
          return end;
        }
        // A Bearer invalid_token: the next attempt goes with a new token.
        if (advice.action == RetryAdvice::Action::kRetryNewToken) {
          Client = newClient(conf, timeoutNs);
        }
        *data = std::move(response.body);
        again();
        continue;
      }
      return parsed;
    }
    // Runs before errCode is looked at: an envelope that decodes shows the token was accepted,
    // even if TakeData then fails the page.
    if (RetryCount > 0) retryRest();
    return TakeData(envelope, &response, data);
  }
}

base::Status OAuth2Client::GetRows(const std::string& apiPath, int64_t pageNum, int64_t pageSize,
                             DataResult* page) {
  const std::string url = pageUrl(BaseUrl, apiPath, pageNum, pageSize);
  // The built URL has to pass the origin check before a request, and with it the token, goes out.
  if (base::Status s = checkOrigin(BaseUrl, apiPath, url); !s.ok()) {
    *page = DataResult();
    return s;
  }
  std::string data = std::move(spareBody_);
  RowIndexBuilder rows(kEnvelopeRowsPath);  // built as the body is checked
  if (base::Status s = HttpGet(url, pageNum, &data, &rows); !s.ok()) {
    *page = DataResult();
    return s;
  }
  // The index was built on offsets in the full body; they still fit because keepDataInPlace blanks
  // the leading bytes instead of removing them.
  return decodeDataResult(std::move(data), page, &rows);
}

base::Status OAuth2Client::GetAllRows(const std::string& apiPath, int64_t pageSize, RowList* rows) {
  PagingGuard guard(pageSize);
  for (int64_t pageNum = 1;; ++pageNum) {
    DataResult page;
    progress::PageRequested(pageNum);
    if (base::Status s = GetRows(apiPath, pageNum, pageSize, &page); !s.ok()) return s;
    progress::PageReceived(page.Rows.rows.size(), DataText(page.Rows.text).size(), page.TotalNum, pageSize);
    // A page without rows is the normal end, and leaves before the guard or the list sees it.
    if (page.Rows.rows.empty()) return base::Status();
    // The guard compares the page with the rows gathered so far, so it must run before Append; on
    // its error the list holds only earlier pages.
    if (base::Status s = guard.Admit(pageNum, page, *rows); !s.ok()) return s;
    // Append takes the page's rows over and gives back a buffer, which the next GetRows receives
    // into.
    spareBody_ = rows->Append(std::move(page.Rows));
    if (!rows->status().ok()) return rows->status();  // the spill file or the key check failed
  }
}

}  // namespace sdk

#include "sdk/oauth2_client.h"

#include <mutex>
#include <utility>

#include "platform/console_text.h"
#include "platform/progress.h"
#include "sdk/api.h"
#include "sdk/init.h"
#include "sdk/model.h"
#include "sdk/paging_guard.h"

namespace sdk {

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
  if (response.status == 200 && response.body_over_limit) {
    return base::Status::Error("page " + std::to_string(pageNum) + " is larger than the limit of " +
                         std::to_string(kMaxPageBytes) + " bytes");
  }
  return parseApiResult(url, response, Debug, envelope, rows);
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

base::Status OAuth2Client::HttpGet(const std::string& url, int64_t pageNum, std::string* data,
                                   RowIndexBuilder* rows) {
  while (true) {
    http::Response response;
    response.body = std::move(*data);
    if (base::Status s = Client->Get(url, &response, kMaxPageBytes); !s.ok()) {
      return base::Status::Error("invoke api get fail: " + s.text());
    }
    APIResult envelope;
    base::Status parsed = ReadEnvelope(url, pageNum, response, &envelope, rows);
    if (!parsed.ok()) {
      if (parsed.code() == base::Status::Code::kTokenRefused && RetryCount < kMaxTokenRetries) {
        // The gateway refused the token: start over with a fresh one.
        retryAdd();
        Client = newClient(conf, timeoutNs);
        *data = std::move(response.body);  // the repeat is received into the same buffer
        continue;
      }
      return parsed;
    }
    if (RetryCount > 0) retryRest();
    return TakeData(envelope, &response, data);
  }
}

base::Status OAuth2Client::GetRows(const std::string& apiPath, int64_t pageNum, int64_t pageSize,
                             DataResult* page) {
  const std::string url = pageUrl(BaseUrl, apiPath, pageNum, pageSize);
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
  return decodeDataResult(std::move(data), page, &rows);
}

base::Status OAuth2Client::GetAllRows(const std::string& apiPath, int64_t pageSize, RowList* rows) {
  PagingGuard guard(pageSize);
  for (int64_t pageNum = 1;; ++pageNum) {
    DataResult page;
    progress::PageRequested(pageNum);
    if (base::Status s = GetRows(apiPath, pageNum, pageSize, &page); !s.ok()) return s;
    progress::PageReceived(page.Rows.rows.size(), DataText(page.Rows.text).size());
    if (page.Rows.rows.empty()) return base::Status();
    if (base::Status s = guard.Admit(pageNum, page, *rows); !s.ok()) return s;
    spareBody_ = rows->Append(std::move(page.Rows));
  }
}

}  // namespace sdk

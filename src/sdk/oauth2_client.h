// The API client of a run: one authorised GET per page, a fresh token after
// the gateway refuses one, and the paging of one interface. One thread at a
// time uses a client: the one that pages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/fetcher.h"
#include "platform/oauth2.h"
#include "platform/status.h"
#include "sdk/api.h"
#include "sdk/model.h"
#include "sdk/retry_policy.h"
#include "sdk/row_index.h"
#include "sdk/row_list.h"

namespace sdk {

// New tokens a page may be refused in a row before its refusal ends the run.
constexpr int kMaxTokenRetries = 4;

// Builds the authorised HTTP client that a client's requests go through:
// once at set-up, and again after each token refusal, so that the repeated
// request carries a newly obtained token.
using ClientFactory = std::function<std::unique_ptr<http::Fetcher>(
    std::shared_ptr<oauth2::Config> conf, int64_t timeoutNs)>;

// The cause of a failed request as the retry line names it: the text after
// the `Get "URL": ` (and `Post "TOKEN_URL": `) that the fetcher puts first.
std::string CauseAfter(const std::string& text, const std::string& prefix);
// A GET that got no answer, as the run reports it: "invoke api get fail: "
// before the fetcher's text, the code kept.
base::Status GetFailure(const base::Status& s);

class OAuth2Client {
 public:
  std::shared_ptr<oauth2::Config> conf;
  std::unique_ptr<http::Fetcher> Client;
  ClientFactory newClient;  // builds each Client from conf and timeoutNs
  int64_t timeoutNs = 0;    // the time limit of every Client
  std::string BaseUrl;
  int64_t RetryCount = 0;   // token refusals in a row, under SharedClientLock()
  bool Debug = false;
  // Transient faults each request may retry (sdk/retry_policy); 0: none,
  // and the token is then fetched inside the GET, in its time limit.
  int64_t Retries = 0;
  base::Clock* clock = &base::RealClock();  // the waits between retries

  // Counts a token refusal, and starts the count over after a good answer.
  void retryAdd();
  void retryRest();

  // One authorised GET of page `pageNum`; on success `data` holds the
  // envelope's `data` member byte for byte (empty when absent), after as
  // many spaces as the envelope had bytes before it: the body is received
  // into `*data`'s buffer and the data is never moved. A refused token
  // (A401OT) is replaced and the page asked for again, at most four times in
  // a row. With Retries, the token request and the GET are each sent again
  // after a transient fault, up to Retries times in a row each. A body over kMaxPageBytes fails with "page N is larger than the
  // limit of … bytes"; a non-zero errCode gives errMsg as
  // console::ServerTextCut shows it, or "gateway error N (no message)".
  // `rows`, when given, indexes the page's rows as decodeApiResult does, its
  // offsets counted in `*data`.
  base::Status HttpGet(const std::string& url, int64_t pageNum, std::string* data,
                       RowIndexBuilder* rows = nullptr);

  // With Retries, the token request on its own before a GET of `url`, so
  // that its transient faults are retried as its own (waits on `clock`,
  // counted by `retries`; progress page `pageNum` is shown again after each);
  // the error is the one the run ends with. Without, nothing: the GET
  // fetches its token within its own time limit.
  base::Status Authorize(const std::string& url, int64_t pageNum, RequestRetries* retries);

  // The two halves of reading `response`, the answer to the GET of `url`
  // (page `pageNum`), as HttpGet reads it: first the status and the
  // envelope (an error of code kTokenRefused for A401OT, which the caller
  // answers), then the page's data, received where it lies.
  base::Status ReadEnvelope(const std::string& url, int64_t pageNum,
                            const http::Response& response, APIResult* envelope,
                            RowIndexBuilder* rows);
  static base::Status TakeData(const APIResult& envelope, http::Response* response,
                               std::string* data);

  // One page of `apiPath`.
  base::Status GetRows(const std::string& apiPath, int64_t pageNum, int64_t pageSize,
                       DataResult* page);
  // Pages 1, 2, 3, … until one has no rows. On error `rows` holds the rows of
  // the pages before the failing one.
  base::Status GetAllRows(const std::string& apiPath, int64_t pageSize, RowList* rows);

 private:
  // The buffer the last page was received into, once its rows are kept.
  std::string spareBody_;
};

}  // namespace sdk

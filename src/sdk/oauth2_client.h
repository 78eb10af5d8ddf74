// The API client of a run: the credentials, the authorised HTTP client and
// its token, and the one decision on each answer a page's request gets
// (accepted; sent again after a wait; sent again with a new token; failed).
// The walk over the pages (sdk/page_walk) drives it. One thread at a time uses
// a client: the one that pages.
#pragma once

#include <chrono>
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

// Tokens the gateway may refuse one request (A401OT), each replaced by a new
// one, before the next refusal ends the run.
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

// What becomes of a request after one answer, or none.
struct Verdict {
  enum class Next {
    kDone,    // accepted: the page's data is handed over
    kRetry,   // send it again after `wait` (the retry line has been printed)
    kResend,  // send it again now, with the current token
    kFail     // the run ends with `status`
  };
  Next next = Next::kDone;
  std::chrono::milliseconds wait{0};
  base::Status status;
};

// One request, from its first attempt to its outcome: a page's GET, or the
// token request (page 0). What it was last sent with, and its retries.
struct PageRequest {
  PageRequest(int64_t page, std::string address, int64_t retries, base::Clock* clock)
      : pageNum(page), url(std::move(address)), retried(retries, clock) {}
  int64_t pageNum;
  std::string url;
  int token = 0;           // the token generation it was last sent with
  int refusals = 0;        // its A401OT refusals of a current token so far
  RequestRetries retried;  // its transient faults so far
};

class OAuth2Client {
 public:
  std::shared_ptr<oauth2::Config> conf;
  std::unique_ptr<http::Fetcher> Client;
  ClientFactory newClient;  // builds each Client from conf and timeoutNs
  int64_t timeoutNs = 0;    // the time limit of every Client
  std::string BaseUrl;
  bool Debug = false;
  // Transient faults each request may retry (sdk/retry_policy); 0: none,
  // and the token is then fetched inside the GET, in its time limit.
  int64_t Retries = 0;
  base::Clock* clock = &base::RealClock();  // due times and the waits between retries

  // With Retries, the token request on its own before a GET of `url`, so
  // that its transient faults are retried as its own (`token` counts them):
  // kDone when a token is at hand, else kRetry after a wait or kFail with the
  // run's error. Without Retries, kDone at once: the GET fetches its token
  // within its own time limit.
  Verdict Authorize(PageRequest* token, const std::string& url);

  // The GET of `page` with the current token (fetched first when needed);
  // the request is marked with the token's generation. A failure is the
  // run's error.
  base::Status PrepareGet(PageRequest* page, http::Request* request);

  // The one decision on what a GET of `page` got: `ended`, as the transport
  // gave it. Transport faults and answers that may pass are retried within
  // Retries; an A401OT refusal of the current token gets a new token, at
  // most kMaxTokenRetries times for one request (one at a time, the count
  // of refusals in a row that an accepted answer sets back), and one of an
  // older token is sent again with the current one, uncounted; a Bearer invalid_token drops the token before its
  // retry. On kDone `*data` holds the envelope's `data` member byte for byte
  // (empty when absent), after as many spaces as the envelope had bytes
  // before it: the body is received into `*data`'s buffer and never moved,
  // and `index` has indexed its rows. Otherwise the body's buffer stays in
  // `ended`, for the next attempt. A body over kMaxPageBytes fails with
  // "page N is larger than the limit of … bytes"; a non-zero errCode gives
  // errMsg as console::ServerTextCut shows it, or "gateway error N (no
  // message)".
  Verdict Judge(PageRequest* page, http::GetsInFlight::Ended* ended, RowIndexBuilder* index,
                std::string* data);

  // Pages 1, 2, 3, … of `apiPath` until one has no rows, one request at a
  // time over the authorised client's own connection (sdk/page_walk). On
  // error `rows` holds the rows of the pages before the failing one.
  base::Status GetAllRows(const std::string& apiPath, int64_t pageSize, RowList* rows);

 private:
  // A new token, built once for all requests sent with generation `sentWith`.
  void RenewToken(int sentWith);
  base::Status ReadEnvelope(const PageRequest& page, const http::Response& response,
                            APIResult* envelope, RowIndexBuilder* rows);
  static base::Status TakeData(const APIResult& envelope, http::Response* response,
                               std::string* data);
  // The verdict on a failed attempt that `advice` judged.
  Verdict RetryOrFail(PageRequest* request, const base::Status& failure,
                      const RetryAdvice& advice, std::string_view what);

  int tokenGeneration_ = 0;  // counts the tokens replaced after a refusal
};

}  // namespace sdk

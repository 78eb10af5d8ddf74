// The API client: setup from the connection settings, and the shared client
// that one run uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fetcher.h"
#include "platform/oauth2.h"
#include "platform/status.h"
#include "sdk/row_list.h"

namespace sdk {

constexpr const char* kDefaultScope = "QUARNEL-Basic";
constexpr int64_t kDefaultTimeoutSeconds = 10;

struct OAuth2Config {
  std::string ClientId;
  std::string ClientSecret;
  std::string BaseUrl;              // empty: the built-in origin
  std::vector<std::string> Scopes;  // empty: kDefaultScope
  int64_t Timeout = 0;              // seconds per data request; <= 0: 10
  bool Debug = false;               // echo every data response on stdout
};

// One page body.
struct DataResult {
  int64_t TotalNum = 0;
  int64_t PageSize = 0;
  int64_t PageNum = 0;
  PageRows Rows;  // the page's `data` text and its rows
};

// Builds the authorised HTTP client that a client's requests go through:
// once at set-up, and again after each token refusal, so that the repeated
// request carries a newly obtained token.
using ClientFactory = std::function<std::unique_ptr<http::Fetcher>(
    std::shared_ptr<oauth2::Config> conf, int64_t timeoutNs)>;

// The real one: an oauth2::AuthorizedClient over libcurl.
std::unique_ptr<http::Fetcher> NewAuthorizedClient(std::shared_ptr<oauth2::Config> conf,
                                                   int64_t timeoutNs);

class OAuth2Client {
 public:
  std::shared_ptr<oauth2::Config> conf;
  std::unique_ptr<http::Fetcher> Client;
  ClientFactory newClient;  // builds each Client from conf and timeoutNs
  int64_t timeoutNs = 0;    // the time limit of every Client
  std::string BaseUrl;
  int64_t RetryCount = 0;
  bool Debug = false;

  void retryAdd();
  void retryRest();

  // One authorised GET of page `pageNum`; on success `data` holds the
  // envelope's `data` member byte for byte (empty when absent), after as
  // many spaces as the envelope had bytes before it: the body is received
  // into `*data`'s own buffer and the data is never moved. A body over
  // kMaxPageBytes fails with "page N is larger than the limit of … bytes"; a
  // non-zero errCode gives errMsg as console::ServerTextCut shows it, or
  // "gateway error N (no message)". `rows`, when given, indexes the page's
  // rows as decodeApiResult does, its offsets counted in `*data`.
  base::Status HttpGet(const std::string& url, int64_t pageNum, std::string* data,
                       RowIndexBuilder* rows = nullptr);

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

// Builds a client from `cf` and makes it the shared client. Cannot fail:
// unusable settings come to light at the first request. Tests hand in a
// factory of scripted clients.
void InitOAuth2ClientCredentials(const OAuth2Config& cf,
                                 ClientFactory newClient = NewAuthorizedClient);

// The shared client (null before the first InitOAuth2ClientCredentials).
std::shared_ptr<OAuth2Client> GetOpenAPIClient();

// Seconds to nanoseconds for the time limit: <= 0 gives 10 s; values whose
// nanoseconds overflow 64 bits are clamped to the largest count.
int64_t TimeoutNanoseconds(int64_t seconds);

}  // namespace sdk

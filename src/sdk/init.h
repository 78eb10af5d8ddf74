// Setting up the API client from the connection settings, and the shared
// client of a run (set up once, read by any thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/fetcher.h"
#include "platform/mutex.h"
#include "platform/oauth2.h"
#include "sdk/oauth2_client.h"

namespace sdk {

constexpr const char* kDefaultScope = "QUARNEL-Basic";
constexpr int64_t kDefaultTimeoutSeconds = 10;

struct OAuth2Config {
  std::string ClientId;
  std::string ClientSecret;
  std::string ClientSecretFile;     // holds the secret when ClientSecret is empty
  std::string BaseUrl;              // empty: the built-in origin
  std::vector<std::string> Scopes;  // empty: kDefaultScope
  int64_t Timeout = 0;              // seconds per data request; <= 0: 10
  bool Debug = false;               // echo every data response on stdout
};

// The real ClientFactory: an oauth2::AuthorizedClient over libcurl.
std::unique_ptr<http::Fetcher> NewAuthorizedClient(std::shared_ptr<oauth2::Config> conf,
                                                   int64_t timeoutNs);

// Builds a client from `cf` and makes it the shared client. Cannot fail:
// unusable settings come to light at the first request. Tests hand in a
// factory of scripted clients.
void InitOAuth2ClientCredentials(const OAuth2Config& cf,
                                 ClientFactory newClient = NewAuthorizedClient);

// The shared client (null before the first InitOAuth2ClientCredentials).
std::shared_ptr<OAuth2Client> GetOpenAPIClient();

// Drops the shared client, ending what its HTTP client runs (the warm
// buffer's thread): main calls it before it returns, so no thread of the run
// is joined after main.
void ReleaseOpenAPIClient();

// The lock that guards the shared client.
base::SharedMutex& SharedClientLock();

// Seconds to nanoseconds for the time limit: <= 0 gives 10 s; values whose
// nanoseconds overflow 64 bits are clamped to the largest count.
int64_t TimeoutNanoseconds(int64_t seconds);

}  // namespace sdk

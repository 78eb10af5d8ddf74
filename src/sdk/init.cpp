#include "sdk/init.h"

#include <limits>
#include <utility>

#include "sdk/default_origin.h"

namespace sdk {

namespace {

base::SharedMutex lock;
std::shared_ptr<OAuth2Client> openAPIClient GUARDED_BY(lock);

}  // namespace

int64_t TimeoutNanoseconds(int64_t seconds) {
  constexpr int64_t kPerSecond = 1'000'000'000;
  if (seconds <= 0) seconds = kDefaultTimeoutSeconds;
  // Comparing with the quotient avoids signed overflow in the product: 9223372036 seconds still
  // multiplies, 9223372037 is clamped.
  if (seconds > std::numeric_limits<int64_t>::max() / kPerSecond) {
    return std::numeric_limits<int64_t>::max();
  }
  return seconds * kPerSecond;
}

std::unique_ptr<http::Fetcher> NewAuthorizedClient(std::shared_ptr<oauth2::Config> conf,
                                                   int64_t timeoutNs) {
  return std::make_unique<oauth2::AuthorizedClient>(std::move(conf), timeoutNs);
}

void InitOAuth2ClientCredentials(const OAuth2Config& cf, ClientFactory newClient) {
  auto client = std::make_shared<OAuth2Client>();
  client->BaseUrl = cf.BaseUrl.empty() ? DefaultOrigin() : cf.BaseUrl;
  client->conf = std::make_shared<oauth2::Config>();
  client->conf->client_id = cf.ClientId;
  client->conf->client_secret = cf.ClientSecret;
  client->conf->token_url = client->BaseUrl + "/oauth2/token";
  client->conf->scopes = cf.Scopes.empty() ? std::vector<std::string>{kDefaultScope} : cf.Scopes;
  client->timeoutNs = TimeoutNanoseconds(cf.Timeout);
  client->newClient = std::move(newClient);
  client->Client = client->newClient(client->conf, client->timeoutNs);
  client->Debug = cf.Debug;

  base::WriterLock hold(lock);
  openAPIClient = std::move(client);
}

std::shared_ptr<OAuth2Client> GetOpenAPIClient() {
  base::ReaderLock hold(lock);
  return openAPIClient;
}

void ReleaseOpenAPIClient() {
  std::shared_ptr<OAuth2Client> client;
  {
    base::WriterLock hold(lock);
    client = std::move(openAPIClient);
  }
  // Destroyed here, outside the lock: the helper threads it joins never wait on it.
}

base::SharedMutex& SharedClientLock() { return lock; }

}  // namespace sdk

// The OAuth 2.0 token endpoint (client-credentials grant). Checks the client
// credentials in the accepted styles, issues a new random token per request
// and remembers every token it issued.
#pragma once

#include <httplib.h>

#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>

#include "options.h"

namespace mock {

class TokenEndpoint {
 public:
  explicit TokenEndpoint(const Options& options);

  void Handle(const httplib::Request& request, httplib::Response* response);

  bool IsIssued(std::string_view token);

  // A random-looking identifier of `length` characters from [A-Za-z0-9_-].
  std::string RandomId(size_t length);

 private:
  // True when the request authenticates the accepted client in an accepted
  // style: HTTP Basic when present, otherwise the form fields.
  bool ClientAccepted(const httplib::Request& request) const;
  std::string TokenBody(const std::string& token) const;

  const Options& options_;
  std::mutex mutex_;
  std::mt19937_64 random_;
  std::unordered_set<std::string> issued_;
};

}  // namespace mock

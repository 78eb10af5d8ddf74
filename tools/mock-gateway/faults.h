// Faults injected by request count, for the client's retries: the Kth data
// request (or token request, counted apart) answered with a status, a
// Retry-After, a Bearer invalid_token challenge, a dropped connection or a
// body cut short; and every Nth data request failing the same way.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace mock {

struct Fault {
  enum class Kind { kStatus, kDrop, kCut, kInvalidToken };
  Kind kind = Kind::kStatus;
  int status = 0;
  std::string retry_after;  // sent as Retry-After when not empty
};

struct FaultOptions {
  std::map<int64_t, Fault> data;   // Kth data request, from 1
  std::map<int64_t, Fault> token;  // Kth token request, from 1
  int64_t every = 0;               // every Nth data request gets every_fault
  Fault every_fault;
};

// "K=STATUS[:RETRY_AFTER]", "K=drop", "K=cut" or "K=401-invalid-token" into
// `*faults` (K is N for --fail-every); `name` names the option in errors.
base::Status AddFault(std::string_view name, std::string_view value, FaultOptions* faults);

// Counts the requests; one instance serves every connection's thread.
class Faults {
 public:
  explicit Faults(const FaultOptions& options) : options_(options) {}

  // Answers a data request or a token request with its fault, if it has
  // one; false when the request is to be served as usual.
  bool AnswerData(const httplib::Request& request, httplib::Response* response);
  bool AnswerToken(const httplib::Request& request, httplib::Response* response);

 private:
  const FaultOptions& options_;
  std::atomic<int64_t> data_{0}, token_{0};
};

}  // namespace mock

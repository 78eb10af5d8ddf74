// The paged table: every path that is not the token endpoint. Answers
// GET ?pageNum=N&pageSize=S with the result envelope holding rows
// (N-1)*S .. N*S-1, after the token check and any scripted faults.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "hostile_pages.h"
#include "options.h"
#include "raw_response.h"
#include "table.h"
#include "token_endpoint.h"

namespace mock {

class DataEndpoint {
 public:
  DataEndpoint(const Options& options, const Table& table,
               std::map<int64_t, RawResponse> page_responses, TokenEndpoint* tokens);

  void Handle(const httplib::Request& request, httplib::Response* response);

  // Ends every --delay-ms and --delay-page wait at once (used when shutting down).
  void Stop();

 private:
  void Delay(const httplib::Request& request);
  void Refuse(const char* code, const char* message, httplib::Response* response);
  void ServePage(int64_t page, int64_t page_size, httplib::Response* response);

  const Options& options_;
  const Table& table_;
  const std::map<int64_t, RawResponse> page_responses_;
  TokenEndpoint* tokens_;
  HostilePages hostile_pages_;
  std::atomic<int64_t> requests_{0};

  // --cache-pages: (page, page size) -> the rendered body and its request id.
  std::mutex cache_mutex_;
  std::map<std::pair<int64_t, int64_t>, std::pair<std::string, std::string>> cache_;

  std::mutex stop_mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
};

}  // namespace mock

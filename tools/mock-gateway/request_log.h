// The --log file: one JSON line per request received, flushed at once, so a
// test can read what the client sent while the mock keeps running.
#pragma once

#include <httplib.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/status.h"

namespace mock {

class RequestLog {
 public:
  RequestLog() = default;
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Appends to `path`; without a call to Open nothing is logged.
  base::Status Open(const std::string& path);

  // {"method":…,"path":…,"query":…,"authorization":…,"content_type":…,
  //  "body":…}; path and query are the raw request target split at "?".
  void Append(const httplib::Request& request);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

}  // namespace mock

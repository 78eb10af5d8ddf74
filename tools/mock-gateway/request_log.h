// The --log file: one JSON line per request received, flushed at once, so a
// test can read what the client sent while the mock keeps running. It also
// counts the requests being served, so that a line shows how many others
// were open when its request arrived.
//
// Thread contract: every connection's thread may call Serve at once.
#pragma once

#include <httplib.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/status.h"

namespace mock {

class RequestLog {
 public:
  // A request counted as being served while it lives.
  class Serving {
   public:
    explicit Serving(RequestLog* log) : log_(log) {}
    ~Serving();
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

   private:
    RequestLog* log_;
  };

  RequestLog() = default;
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Appends to `path`; without a call to Open nothing is written.
  base::Status Open(const std::string& path);

  // Counts `request` as served until the result goes, and logs it:
  // {"method":…,"path":…,"query":…,"authorization":…,"content_type":…,
  //  "body":…,"serving":N,"client_port":P}; path and query are the raw
  // request target split at "?", N the requests being served (this one
  // aside) as it arrived, P the client's port of its connection.
  [[nodiscard]] Serving Serve(const httplib::Request& request);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  int serving_ = 0;  // requests between Serve and the end of their Serving
};

}  // namespace mock

// A mock-gateway process (tools/mock-gateway) serving on 127.0.0.1 for one
// test, and the requests it logged.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace e2e {

// One request as the mock logged it; path and query are the raw request
// target split at the first "?".
struct LoggedRequest {
  std::string method, path, query, authorization, content_type, body;
  int64_t serving = 0;      // other requests the mock was serving as it arrived
  int64_t client_port = 0;  // of its connection: one port, one connection
  bool IsToken() const;     // sent to the token endpoint
};

// A mock-gateway process serving on 127.0.0.1, killed on destruction.
class MockGateway {
 public:
  // Starts MOCK_GATEWAY_BIN with `args` plus --port and --log, and waits for
  // it to listen. `port` 0 takes any free port. With --tls-cert among the
  // arguments the mock serves HTTPS.
  explicit MockGateway(const std::vector<std::string>& args, int port = 0);
  ~MockGateway();
  MockGateway(const MockGateway&) = delete;
  MockGateway& operator=(const MockGateway&) = delete;

  // False when the mock could not start (a test failure is already recorded).
  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT" (or https)

  // Every request received so far, in arrival order.
  std::vector<LoggedRequest> Requests() const;
  std::vector<LoggedRequest> TokenRequests() const;
  std::vector<LoggedRequest> DataRequests() const;

 private:
  // Starts the process; the port it announced, 0 when it did not start.
  int Start(const std::vector<std::string>& args, int port);

  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = -1;
  bool tls_;
};

}  // namespace e2e

// Answers of a gateway that attacks its client, for the tests of what the
// tool lets through: tokens built to split a request, token endpoints that
// echo what they were sent, and a listener on another loopback address to
// catch anything sent where it must not go.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

#include "platform/status.h"

namespace mock {

struct HostileOptions {
  std::string access_token;               // non-empty: issue this token every time
  bool echo_token_request = false;        // refuse token requests, echoing them
  std::string listen_address = "127.0.0.1";
};

// A 401 whose text/plain body holds the request's Authorization header and
// its body.
void EchoTokenRequest(const httplib::Request& request, httplib::Response* response);

}  // namespace mock

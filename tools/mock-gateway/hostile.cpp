#include "hostile.h"

namespace mock {

const char kHostileUsage[] = R"(
Hostile answers:
  --access-token TEXT       issue TEXT as the access token every time (any
                            bytes: CR LF included)
  --echo-token-request      refuse every token request with 401 and a
                            text/plain body echoing its Authorization header
                            and its body
  --listen ADDR             listen on ADDR instead of 127.0.0.1 (such as
                            127.0.0.2, to catch requests sent elsewhere)
)";

bool IsHostileOption(std::string_view name, bool* takes_value) {
  *takes_value = name == "access-token" || name == "listen";
  return *takes_value || name == "echo-token-request";
}

Status SetHostileOption(std::string_view name, std::string_view value, HostileOptions* o) {
  if (name == "access-token") {
    if (value.empty()) return Status::Error("--access-token: empty token");
    o->access_token = value;
  } else if (name == "echo-token-request") {
    o->echo_token_request = true;
  } else if (name == "listen") {
    o->listen_address = value;
  }
  return Status();
}

void EchoTokenRequest(const httplib::Request& request, httplib::Response* response) {
  response->status = 401;
  response->set_content("Authorization: " + request.get_header_value("Authorization") + "\n" +
                            request.body + "\n",
                        "text/plain");
}

}  // namespace mock

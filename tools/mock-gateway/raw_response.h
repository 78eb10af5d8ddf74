// A canned response read from a file: a status line ("500"; "0" means drop
// the connection without answering), header lines "Name: value", a blank
// line, then the body bytes exactly as they are.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace mock {

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

base::Status LoadRawResponse(const std::string& path, RawResponse* response);

}  // namespace mock

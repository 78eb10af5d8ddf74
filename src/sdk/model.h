// The gateway's result envelope and the examination of one data response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/status.h"

namespace sdk {

// The most one data response may hold, decoded: a larger one is refused as
// soon as it passes this, so a page never costs more memory than this.
constexpr size_t kMaxPageBytes = size_t{1} << 30;

struct APIResult {
  int64_t ErrCode = 0;
  std::string ErrMsg;
  std::string RequestId;
  // `data` byte for byte, a view into the decoded body (which must outlive
  // it); empty when absent, "null" when null.
  std::string_view Data;
};

// Examines one response of `url`: a status other than 200 becomes the error
// built from the X-Ca headers ("A401OT" alone for a refused token), with
// " (HTTP NNN)" added when the response has neither an error code nor an
// error message; a 200 body is decoded as the envelope. With `debug`, the
// URL, the status, the headers and (for a 200) the body are written to
// standard output first. Server text is shown by console::ServerText rules.
base::Status parseApiResult(const std::string& url, const http::Response& result, bool debug,
                      APIResult* envelope);

// Decodes an envelope body.
base::Status decodeApiResult(std::string_view body, APIResult* envelope);

// map[Name:[v1 v2] …]: canonical names in byte order, values in received order.
std::string renderHeaders(const http::Response& response);

}  // namespace sdk

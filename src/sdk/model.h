// The gateway's result envelope and the examination of one data response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/json.h"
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
// `rows`, when given, is recorded as decodeApiResult records it.
base::Status parseApiResult(const std::string& url, const http::Response& result, bool debug,
                      APIResult* envelope, json::NestedArray* rows = nullptr);

// The array a page's rows come in: `rows` under the envelope's `data`.
inline json::NestedArray PageRowsArray() { return json::NestedArray("data", "rows"); }

// Decodes an envelope body. `rows`, when given (as PageRowsArray() makes it),
// records the rows array in the same pass over the body, for
// decodeDataResult: found only where it lies inside `envelope->Data`, its
// offsets then counted from the start of Data.
base::Status decodeApiResult(std::string_view body, APIResult* envelope,
                             json::NestedArray* rows = nullptr);

// Turns `*body`, whose envelope decodeApiResult read into `envelope` (and
// `rows`), into the page's data text without moving it: the bytes before
// `envelope.Data` become spaces, which reading the data skips, those after
// it are cut off, and `rows` is then counted from the start of `*body`.
void keepDataInPlace(std::string* body, const APIResult& envelope, json::NestedArray* rows);

// map[Name:[v1 v2] …]: canonical names in byte order, values in received order.
std::string renderHeaders(const http::Response& response);

}  // namespace sdk

// The gateway's result envelope and the examination of one data response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/json.h"
#include "platform/status.h"
#include "sdk/row_index.h"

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
// `rows`, when given, indexes the page's rows as decodeApiResult does.
base::Status parseApiResult(const std::string& url, const http::Response& result, bool debug,
                      APIResult* envelope, RowIndexBuilder* rows = nullptr);

// Where a page's rows stand in the envelope: `rows` under `data`.
inline constexpr std::string_view kEnvelopeRowsPath[] = {"data", "rows"};

// Decodes an envelope body. `rows`, when given (built on kEnvelopeRowsPath),
// indexes the rows in the same pass over the body, for decodeDataResult.
base::Status decodeApiResult(std::string_view body, APIResult* envelope,
                             RowIndexBuilder* rows = nullptr);

// Turns `*body`, whose envelope decodeApiResult read into `envelope`, into
// the page's data text without moving it: the bytes before `envelope.Data`
// become spaces, which reading the data skips, and those after it are cut
// off, so offsets in the body stay offsets in the data text.
void keepDataInPlace(std::string* body, const APIResult& envelope);

// map[Name:[v1 v2] …]: canonical names in byte order, values in received order.
std::string renderHeaders(const http::Response& response);

}  // namespace sdk

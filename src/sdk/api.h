// Paged retrieval: the request URL of a page and the decoding of a page body.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"
#include "sdk/row_index.h"
#include "sdk/row_list.h"

namespace sdk {

// One page body.
struct DataResult {
  int64_t TotalNum = 0;
  int64_t PageSize = 0;
  int64_t PageNum = 0;
  PageRows Rows;  // the page's `data` text and its rows
};

// base + path + "?pageNum=N&pageSize=S" ("&pageNum=…" when the path holds a
// "?"); nothing is escaped, no "/" added or removed.
std::string pageUrl(const std::string& baseUrl, const std::string& apiPath, int64_t pageNum,
                    int64_t pageSize);

// Checks that `url`, the page URL built from `baseUrl` and `apiPath`, goes to
// the same scheme, host and port as `baseUrl`, so that the token goes nowhere
// else. A URL that cannot be parsed passes (no request can be made of it).
base::Status checkOrigin(const std::string& baseUrl, const std::string& apiPath,
                   const std::string& url);

// Decodes the `data` text of one page into `page`, taking the text over.
// `rows` is the index decodeApiResult built of this text's rows array, its
// offsets counted in `data`; it is handed over. Without it (or where it
// indexed another array) the rows array is checked and indexed here, a
// second read of it.
base::Status decodeDataResult(std::string data, DataResult* page,
                              RowIndexBuilder* rows = nullptr);

}  // namespace sdk

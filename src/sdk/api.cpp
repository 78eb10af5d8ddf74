/*
 * Forms the URL of one page, checks where it leads and decodes the page's body. checkOrigin is
 * meant to run on the result of pageUrl before a request carries the token. decodeDataResult binds
 * the counters and finds the rows in one pass over the text, reusing a ready row index when it
 * fits, then moves the text into the page.
 */
#include "sdk/api.h"

#include <limits>

#include "platform/form.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/json_binder.h"
#include "platform/quote.h"
#include "platform/url_origin.h"

namespace sdk {

std::string pageUrl(const std::string& baseUrl, const std::string& apiPath, int64_t pageNum,
                    int64_t pageSize) {
  return baseUrl + apiPath + form::QueryJoin(apiPath) + "pageNum=" + std::to_string(pageNum) +
         "&pageSize=" + std::to_string(pageSize);
}

// Plain concatenation can change the host: a base ending in host "a" and a path ".b/x" together
// name host "a.b".
base::Status checkOrigin(const std::string& baseUrl, const std::string& apiPath,
                   const std::string& url) {
  url::Origin target;
  // A URL that cannot be parsed is never sent; its request fails on its own.
  if (!url::Origin::Parse(url, &target)) return base::Status();
  url::Origin gateway;
  if (!url::Origin::Parse(baseUrl, &gateway)) {
    return base::Status::Error("api path " + console::Quote(apiPath) + " leads to " + target.Text() +
                         ", but the base URL " + console::Quote(http::RedactUrl(baseUrl)) +
                         " has no origin to compare with; the token is not sent there");
  }
  if (target == gateway) return base::Status();
  return base::Status::Error("api path " + console::Quote(apiPath) + " leads to " + target.Text() +
                       ", away from the gateway's origin " + gateway.Text() +
                       "; the token is not sent there");
}

base::Status decodeDataResult(std::string data, DataResult* page, RowIndexBuilder* index) {
  *page = DataResult();
  PageRows rows;
  auto readRows = [&](std::string_view value, const json::MemberPlace& at, size_t* length) {
    // Starting afresh on each call keeps rows from an earlier call out of the result.
    rows = PageRows();
    if (json::KindOf(value) != json::Kind::kArray) {
      *length = json::ValueLength(value);
      // A null leaves the page with no rows; other kinds that are not arrays are a mismatch.
      if (json::KindOf(value) == json::Kind::kNull) return base::Status();
      return at.Mismatch(value.substr(0, *length), "array");
    }
    if (data.size() > std::numeric_limits<uint32_t>::max()) {
      return base::Status::Error("page too large: " + std::to_string(data.size()) + " bytes");
    }
    // Works only because `value` is a view into `data`, which therefore must not be moved or
    // changed while binding runs.
    const size_t offset = static_cast<size_t>(value.data() - data.data());
    // An index that began at another offset describes a different array, so it is passed over.
    if (index != nullptr && index->found() && index->begin() == offset) {
      return index->Take(offset, &rows, length);
    }
    RowIndexBuilder own({});  // the array is the whole text it checks
    if (base::Status s = json::Validate(value.substr(0, json::ValueLength(value)), &own); !s.ok()) {
      return s;
    }
    // `own` saw the array as starting at 0, so Take is told where it really lies in `data`.
    return own.Take(offset, &rows, length);
  };
  const json::Field fields[] = {
      {"totalNum", json::Int64(&page->TotalNum)},
      {"pageSize", json::Int64(&page->PageSize)},
      {"pageNum", json::Int64(&page->PageNum)},
      {"rows", json::Custom(&readRows)},
  };
  // The text comes out of an envelope that was validated whole.
  if (base::Status s = json::BindRecord(json::TrimJsonSpace(data), "DataResult", fields); !s.ok()) return s;
  // Moved only after binding, which reads `data` through views. On an earlier error page->Rows
  // stays empty.
  rows.text = std::move(data);
  page->Rows = std::move(rows);
  return base::Status();
}

}  // namespace sdk

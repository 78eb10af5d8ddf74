#include "sdk/api.h"

#include <array>
#include <limits>

#include "platform/http.h"
#include "platform/json.h"
#include "platform/progress.h"
#include "platform/quote.h"
#include "platform/url_origin.h"
#include "sdk/paging_guard.h"

namespace sdk {

namespace {

constexpr std::array<std::string_view, 4> kPageFields = {"totalNum", "pageSize", "pageNum",
                                                         "rows"};

Status Mismatch(std::string_view value, std::string_view field, std::string_view type) {
  return json::MismatchError(value, "DataResult." + std::string(field), type);
}

}  // namespace

std::string pageUrl(const std::string& baseUrl, const std::string& apiPath, int64_t pageNum,
                    int64_t pageSize) {
  const char* join = apiPath.find('?') == std::string::npos ? "?" : "&";
  return baseUrl + apiPath + join + "pageNum=" + std::to_string(pageNum) +
         "&pageSize=" + std::to_string(pageSize);
}

Status checkOrigin(const std::string& baseUrl, const std::string& apiPath,
                   const std::string& url) {
  url::Origin target;
  // A URL that cannot be parsed is never sent; its request fails on its own.
  if (!url::Origin::Parse(url, &target)) return Status();
  url::Origin gateway;
  if (!url::Origin::Parse(baseUrl, &gateway)) {
    return Status::Error("api path " + Quote(apiPath) + " leads to " + target.Text() +
                         ", but the base URL " + Quote(http::RedactUrl(baseUrl)) +
                         " has no origin to compare with; the token is not sent there");
  }
  if (target == gateway) return Status();
  return Status::Error("api path " + Quote(apiPath) + " leads to " + target.Text() +
                       ", away from the gateway's origin " + gateway.Text() +
                       "; the token is not sent there");
}

Status decodeDataResult(std::string data, DataResult* page) {
  *page = DataResult();
  // The text comes out of an envelope that was validated whole.
  const std::string_view value = json::TrimSpace(data);
  if (value.empty()) return Status::Error("unexpected end of JSON input");
  bool object;
  if (Status s = json::RecordValue(value, "DataResult", &object); !s.ok() || !object) return s;
  PageRows rows;
  for (json::MemberReader m(value); m.NextKey();) {
    const int field = json::MatchKey(m.key(), kPageFields);
    const std::string_view rest = m.rest();
    const json::Kind kind = json::KindOf(rest);
    if (field == 3 && kind == json::Kind::kArray) {
      if (data.size() > std::numeric_limits<uint32_t>::max()) {
        return Status::Error("page too large: " + std::to_string(data.size()) + " bytes");
      }
      // The rows are read once, here; the writers find everything they need
      // in what this pass records.
      rows = PageRows();
      size_t length;
      if (Status s = IndexRows(rest, data.data(), &rows, &length); !s.ok()) return s;
      m.Skip(length);
      continue;
    }
    const std::string_view v = rest.substr(0, json::ValueLength(rest));
    m.Skip(v.size());
    if (field < 0) continue;
    if (field == 3) {
      rows = PageRows();
      if (kind == json::Kind::kNull) continue;
      return Mismatch(v, kPageFields[3], "array");
    }
    if (kind == json::Kind::kNull) continue;
    int64_t* target = field == 0 ? &page->TotalNum : field == 1 ? &page->PageSize : &page->PageNum;
    if (kind != json::Kind::kNumber || !json::ParseInt64(v, target)) {
      return Mismatch(v, kPageFields[field], "int64");
    }
  }
  rows.text = std::move(data);
  page->Rows = std::move(rows);
  return Status();
}

Status OAuth2Client::GetRows(const std::string& apiPath, int64_t pageNum, int64_t pageSize,
                             DataResult* page) {
  const std::string url = pageUrl(BaseUrl, apiPath, pageNum, pageSize);
  if (Status s = checkOrigin(BaseUrl, apiPath, url); !s.ok()) {
    *page = DataResult();
    return s;
  }
  std::string data = std::move(spareBody_);
  if (Status s = HttpGet(url, pageNum, &data); !s.ok()) {
    *page = DataResult();
    return s;
  }
  return decodeDataResult(std::move(data), page);
}

Status OAuth2Client::GetAllRows(const std::string& apiPath, int64_t pageSize, RowList* rows) {
  PagingGuard guard(pageSize);
  for (int64_t pageNum = 1;; ++pageNum) {
    DataResult page;
    progress::PageRequested(pageNum);
    if (Status s = GetRows(apiPath, pageNum, pageSize, &page); !s.ok()) return s;
    progress::PageReceived(page.Rows.rows.size(), page.Rows.text.size());
    if (page.Rows.rows.empty()) return Status();
    if (Status s = guard.Admit(pageNum, page, *rows); !s.ok()) return s;
    spareBody_ = rows->Append(std::move(page.Rows));
  }
}

}  // namespace sdk

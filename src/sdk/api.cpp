#include "sdk/api.h"

#include <limits>

#include "platform/form.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/json_binder.h"
#include "platform/progress.h"
#include "platform/quote.h"
#include "platform/url_origin.h"
#include "sdk/model.h"
#include "sdk/paging_guard.h"

namespace sdk {

std::string pageUrl(const std::string& baseUrl, const std::string& apiPath, int64_t pageNum,
                    int64_t pageSize) {
  return baseUrl + apiPath + form::QueryJoin(apiPath) + "pageNum=" + std::to_string(pageNum) +
         "&pageSize=" + std::to_string(pageSize);
}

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

namespace {

// The rows `recorded` holds, as IndexRows would have read them.
base::Status TakeRecordedRows(json::NestedArray* recorded, PageRows* rows, size_t* length) {
  *length = recorded->length;
  recorded->found = false;  // taken
  if (!recorded->bad_number.empty()) {
    return json::MismatchError(recorded->bad_number, "DataResult.rows", "float64");
  }
  rows->rows = std::move(recorded->elements);
  const uint32_t begin = static_cast<uint32_t>(recorded->begin);
  for (RowSpan& span : rows->rows) span.offset += begin;
  rows->keys = std::move(recorded->keys);
  rows->bad_row = recorded->first_other;
  rows->bad_kind = recorded->first_other_kind;
  return base::Status();
}

}  // namespace

base::Status decodeDataResult(std::string data, DataResult* page, json::NestedArray* recorded) {
  *page = DataResult();
  PageRows rows;
  // The rows are read once, here, as the members are walked; the writers
  // find everything they need in what this pass records.
  auto readRows = [&](std::string_view value, const json::MemberPlace& at, size_t* length) {
    rows = PageRows();
    if (json::KindOf(value) != json::Kind::kArray) {
      *length = json::ValueLength(value);
      if (json::KindOf(value) == json::Kind::kNull) return base::Status();
      return at.Mismatch(value.substr(0, *length), "array");
    }
    if (data.size() > std::numeric_limits<uint32_t>::max()) {
      return base::Status::Error("page too large: " + std::to_string(data.size()) + " bytes");
    }
    if (recorded != nullptr && recorded->found &&
        recorded->begin == static_cast<size_t>(value.data() - data.data())) {
      return TakeRecordedRows(recorded, &rows, length);
    }
    return IndexRows(value, data.data(), &rows, length);
  };
  const json::Field fields[] = {
      {"totalNum", json::Int64(&page->TotalNum)},
      {"pageSize", json::Int64(&page->PageSize)},
      {"pageNum", json::Int64(&page->PageNum)},
      {"rows", json::Custom(&readRows)},
  };
  // The text comes out of an envelope that was validated whole.
  if (base::Status s = json::BindRecord(json::TrimJsonSpace(data), "DataResult", fields); !s.ok()) return s;
  rows.text = std::move(data);
  page->Rows = std::move(rows);
  return base::Status();
}

base::Status OAuth2Client::GetRows(const std::string& apiPath, int64_t pageNum, int64_t pageSize,
                             DataResult* page) {
  const std::string url = pageUrl(BaseUrl, apiPath, pageNum, pageSize);
  if (base::Status s = checkOrigin(BaseUrl, apiPath, url); !s.ok()) {
    *page = DataResult();
    return s;
  }
  std::string data = std::move(spareBody_);
  json::NestedArray rows = PageRowsArray();  // recorded as the body is checked
  if (base::Status s = HttpGet(url, pageNum, &data, &rows); !s.ok()) {
    *page = DataResult();
    return s;
  }
  return decodeDataResult(std::move(data), page, &rows);
}

base::Status OAuth2Client::GetAllRows(const std::string& apiPath, int64_t pageSize, RowList* rows) {
  PagingGuard guard(pageSize);
  for (int64_t pageNum = 1;; ++pageNum) {
    DataResult page;
    progress::PageRequested(pageNum);
    if (base::Status s = GetRows(apiPath, pageNum, pageSize, &page); !s.ok()) return s;
    progress::PageReceived(page.Rows.rows.size(), DataText(page.Rows.text).size());
    if (page.Rows.rows.empty()) return base::Status();
    if (base::Status s = guard.Admit(pageNum, page, *rows); !s.ok()) return s;
    spareBody_ = rows->Append(std::move(page.Rows));
  }
}

}  // namespace sdk

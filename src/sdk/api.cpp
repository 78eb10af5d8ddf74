#include "sdk/api.h"

#include <array>
#include <limits>

#include "platform/json.h"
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

Status decodeDataResult(std::string data, DataResult* page) {
  *page = DataResult();
  // The text comes out of an envelope that was validated whole.
  const std::string_view value = json::TrimSpace(data);
  if (value.empty()) return Status::Error("unexpected end of JSON input");
  bool object;
  if (Status s = json::RecordValue(value, "DataResult", &object); !s.ok() || !object) return s;
  std::vector<RowSpan> rows;
  for (json::MemberReader m(value); m.Next();) {
    const int field = json::MatchKey(m.key(), kPageFields);
    if (field < 0) continue;
    const std::string_view v = m.value();
    const json::Kind kind = json::KindOf(v);
    if (field == 3) {
      rows.clear();
      if (kind == json::Kind::kNull) continue;
      if (kind != json::Kind::kArray) return Mismatch(v, kPageFields[3], "array");
      if (Status s = json::CheckNumbersFitDouble(v, "DataResult.rows"); !s.ok()) return s;
      if (data.size() > std::numeric_limits<uint32_t>::max()) {
        return Status::Error("page too large: " + std::to_string(data.size()) + " bytes");
      }
      for (json::ElementReader e(v); e.Next();) {
        rows.push_back({static_cast<uint32_t>(e.value().data() - data.data()),
                        static_cast<uint32_t>(e.value().size())});
      }
      continue;
    }
    if (kind == json::Kind::kNull) continue;
    int64_t* target = field == 0 ? &page->TotalNum : field == 1 ? &page->PageSize : &page->PageNum;
    if (kind != json::Kind::kNumber || !json::ParseInt64(v, target)) {
      return Mismatch(v, kPageFields[field], "int64");
    }
  }
  page->Rows.rows = std::move(rows);
  page->Rows.text = std::move(data);
  return Status();
}

Status OAuth2Client::GetRows(const std::string& apiPath, int64_t pageNum, int64_t pageSize,
                             DataResult* page) {
  std::string data;
  if (Status s = HttpGet(pageUrl(BaseUrl, apiPath, pageNum, pageSize), pageNum, &data);
      !s.ok()) {
    *page = DataResult();
    return s;
  }
  return decodeDataResult(std::move(data), page);
}

Status OAuth2Client::GetAllRows(const std::string& apiPath, int64_t pageSize, RowList* rows) {
  PagingGuard guard(pageSize);
  for (int64_t pageNum = 1;; ++pageNum) {
    DataResult page;
    if (Status s = GetRows(apiPath, pageNum, pageSize, &page); !s.ok()) return s;
    if (page.Rows.rows.empty()) return Status();
    if (Status s = guard.Admit(pageNum, page, *rows); !s.ok()) return s;
    rows->Append(std::move(page.Rows));
  }
}

}  // namespace sdk

// A page body decoded the two ways the client can: reading the rows again
// after the envelope is checked, and taking them from what the check of the
// envelope recorded. Both must give the same page.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "sdk/api.h"
#include "sdk/model.h"

// What every decoding of a page is compared on.
struct PageFacts {
  std::string error;
  std::vector<std::string> rows;
  std::set<std::string> keys;
  int64_t bad_row = -1;
  json::Kind bad_kind = json::Kind::kNull;
  int64_t total = 0;

  bool operator==(const PageFacts&) const = default;
};

// A page body's decoding: its facts, and the data text it was cut down to.
struct DecodedPage : PageFacts {
  std::string data;
  bool recorded = false;  // the rows came from what the envelope's check recorded

  bool SamePage(const DecodedPage& o) const {
    return static_cast<const PageFacts&>(*this) == o && data == o.data;
  }
};

// Sets the facts of `page`, error aside.
inline void DescribePage(const sdk::DataResult& page, PageFacts* d) {
  for (const sdk::RowSpan& span : page.Rows.rows) {
    d->rows.push_back(page.Rows.text.substr(span.offset, span.length));
  }
  d->keys.insert(page.Rows.keys.begin(), page.Rows.keys.end());
  d->bad_row = page.Rows.bad_row;
  d->bad_kind = page.Rows.bad_kind;
  d->total = page.TotalNum;
}

// `record`: decodes as the client does, the rows recorded in the envelope's
// check and the body kept in place as the data; otherwise the rows are read
// from a copy of the data text.
inline DecodedPage DecodePageBody(std::string_view body, bool record) {
  DecodedPage d;
  sdk::APIResult envelope;
  json::NestedArray rows = sdk::PageRowsArray();
  std::string received(body);
  if (base::Status s = sdk::decodeApiResult(received, &envelope, record ? &rows : nullptr);
      !s.ok()) {
    d.error = "envelope: " + s.text();
    return d;
  }
  if (record) {
    sdk::keepDataInPlace(&received, envelope, &rows);
  } else {
    received = std::string(envelope.Data);
  }
  d.data = std::string(sdk::DataText(received));
  const bool found = rows.found;
  sdk::DataResult page;
  const base::Status s =
      sdk::decodeDataResult(std::move(received), &page, record ? &rows : nullptr);
  d.recorded = found && !rows.found;
  if (!s.ok()) {
    d.error = "data: " + s.text();
    return d;
  }
  DescribePage(page, &d);
  return d;
}

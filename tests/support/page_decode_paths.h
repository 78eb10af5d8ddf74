// A page body decoded two ways: as the client decodes it (the rows indexed in
// the pass that checks the envelope, the body kept in place as the data), and
// by a straightforward reading of the same text (walk the members, check the
// numbers, then list the rows and their keys). Both must give the same page.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "json_numbers.h"
#include "platform/json_binder.h"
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
  std::string data;  // the data text (bodies only)

  bool operator==(const PageFacts&) const = default;
};

// Sets the facts of `page`, error and data aside.
inline void DescribePage(const sdk::DataResult& page, PageFacts* d) {
  for (const sdk::RowSpan& span : page.Rows.rows) {
    d->rows.push_back(page.Rows.text.substr(span.offset, span.length));
  }
  d->keys.insert(page.Rows.keys.begin(), page.Rows.keys.end());
  d->bad_row = page.Rows.bad_row;
  d->bad_kind = page.Rows.bad_kind;
  d->total = page.TotalNum;
}

inline PageFacts Failed(std::string error) {
  PageFacts d;
  d.error = std::move(error);
  return d;
}

// The `data` text of a page read without the client's shortcuts.
inline PageFacts ReadDataStraightforwardly(std::string_view text) {
  PageFacts d;
  const std::string_view value = json::TrimJsonSpace(text);
  if (value.empty()) return Failed("unexpected end of JSON input");
  if (json::KindOf(value) == json::Kind::kNull) return d;
  if (json::KindOf(value) != json::Kind::kObject) {
    return Failed(json::MismatchError(value, "value", "DataResult").text());
  }
  static constexpr std::array<std::string_view, 4> kFields = {"totalNum", "pageSize", "pageNum",
                                                              "rows"};
  std::string_view ignored;
  const json::Field fields[] = {{kFields[0], json::Raw(&ignored)},
                                {kFields[1], json::Raw(&ignored)},
                                {kFields[2], json::Raw(&ignored)},
                                {kFields[3], json::Raw(&ignored)}};
  std::vector<std::string_view> rows;
  for (json::MemberReader m(value); m.Next();) {
    const json::Field* match = json::MatchField(m.key(), fields);
    const int field = match == nullptr ? -1 : static_cast<int>(match - fields);
    const json::Kind kind = json::KindOf(m.value());
    if (field == 3) {
      rows.clear();
      if (kind == json::Kind::kNull) continue;
      if (kind != json::Kind::kArray) {
        return Failed(json::MismatchError(m.value(), "DataResult.rows", "array").text());
      }
      if (base::Status s = testing_json::CheckNumbersFitDouble(m.value(), "DataResult.rows"); !s.ok()) {
        return Failed(s.text());
      }
      for (json::ElementReader e(m.value()); e.Next();) rows.push_back(e.value());
      continue;
    }
    if (field < 0 || kind == json::Kind::kNull) continue;
    int64_t n;
    if (kind != json::Kind::kNumber || !json::ParseInt64(m.value(), &n)) {
      return Failed(json::MismatchError(m.value(), "DataResult." + std::string(kFields[field]),
                                        "int64")
                        .text());
    }
    if (field == 0) d.total = n;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    d.rows.emplace_back(rows[i]);
    const json::Kind kind = json::KindOf(rows[i]);
    if (kind == json::Kind::kObject) {
      for (json::MemberReader m(rows[i]); m.Next();) d.keys.emplace(m.key());
    } else if (kind != json::Kind::kNull && d.bad_row < 0) {
      d.bad_row = static_cast<int64_t>(i);
      d.bad_kind = kind;
    }
  }
  return d;
}

// A page body read without the client's shortcuts: the envelope without an
// index, then its data as above.
inline PageFacts ReadBodyStraightforwardly(std::string_view body) {
  sdk::APIResult envelope;
  if (base::Status s = sdk::decodeApiResult(body, &envelope); !s.ok()) {
    return Failed("envelope: " + s.text());
  }
  PageFacts d = ReadDataStraightforwardly(envelope.Data);
  if (!d.error.empty()) return Failed("data: " + d.error);
  d.data = std::string(envelope.Data);
  return d;
}

// A page body decoded as the client decodes it.
struct ClientPage : PageFacts {
  bool indexed = false;  // the rows came from the index built with the envelope's check
};

inline ClientPage DecodeBodyAsTheClient(std::string_view body) {
  ClientPage d;
  sdk::APIResult envelope;
  sdk::RowIndexBuilder index(sdk::kEnvelopeRowsPath);
  std::string received(body);
  if (base::Status s = sdk::decodeApiResult(received, &envelope, &index); !s.ok()) {
    d.error = "envelope: " + s.text();
    return d;
  }
  sdk::keepDataInPlace(&received, envelope);
  const std::string data(sdk::DataText(received));
  const bool found = index.found();
  sdk::DataResult page;
  const base::Status s = sdk::decodeDataResult(std::move(received), &page, &index);
  d.indexed = found && !index.found();
  if (!s.ok()) {
    d.error = "data: " + s.text();
    return d;
  }
  DescribePage(page, &d);
  d.data = data;
  return d;
}

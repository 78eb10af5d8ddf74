// A row (the input, when it is a JSON object) through the CSV row renderer,
// which reads each value once and copies what it can straight from the text.
// The record must be, byte for byte, the one made value by value: each
// value's cell text, quoted where the CSV rules say. The same row is rendered
// twice, so that the second time runs on the key order the first one learnt,
// and a third time as a page of one row, whose UTF-8 is checked at once
// before its strings are read; all of it with each kind of cell values.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "../support/csv_reference.h"
#include "fuzz_support.h"
#include "platform/json.h"
#include "sdk/csv_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view row = json::TrimJsonSpace(input);
  if (!json::Validate(input).ok() || json::KindOf(row) != json::Kind::kObject) return 0;

  std::set<std::string> keys;
  for (json::MemberReader m(row); m.Next();) keys.emplace(m.key());
  const sdk::Header header = MakeHeader({keys.begin(), keys.end()});
  for (const sdk::CellValues cells : {sdk::CellValues::kText, sdk::CellValues::kJson}) {
    const std::string expected = ReferenceCsvRecord(header, row, cells);
    sdk::CsvRowRenderer renderer(header, cells);
    for (int pass = 0; pass < 2; ++pass) {
      std::string record;
      renderer.Append(row, &record);
      FUZZ_CHECK(record == expected, "the record differs from the value-by-value one");
    }
    const sdk::RowSpan span{0, static_cast<uint32_t>(row.size())};
    std::string record;
    renderer.Append(row, std::span<const sdk::RowSpan>(&span, 1), &record);
    FUZZ_CHECK(record == expected, "the record of a page differs from the value-by-value one");
  }
  return 0;
}

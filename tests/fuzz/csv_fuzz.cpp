// Fields (the input cut at NUL bytes) through the CSV record writer. The
// record is read back by RFC 4180 rules and must give the same fields; fields
// that a spreadsheet would trim or take for a command are quoted.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/csv.h"
#include "platform/unicode.h"

namespace {

// Reads one record that ends in LF; false when it is not well formed.
bool ReadRecord(std::string_view record, std::vector<std::string>* fields) {
  if (record.empty() || record.back() != '\n') return false;
  record.remove_suffix(1);
  size_t i = 0;
  while (true) {
    std::string field;
    if (i < record.size() && record[i] == '"') {
      for (++i;; ++i) {
        if (i == record.size()) return false;  // no closing quote
        if (record[i] != '"') {
          field.push_back(record[i]);
        } else if (i + 1 < record.size() && record[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          ++i;
          break;
        }
      }
    } else {
      while (i < record.size() && record[i] != ',') {
        const char c = record[i++];
        if (c == '"' || c == '\r' || c == '\n') return false;  // must have been quoted
        field.push_back(c);
      }
    }
    fields->push_back(std::move(field));
    if (i == record.size()) return true;
    if (record[i] != ',') return false;  // text after a closing quote
    ++i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> fields =
      fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string record;
  csv::AppendRecord(fields, &record);
  std::vector<std::string> read;
  FUZZ_CHECK(ReadRecord(record, &read), "the record is not well formed");
  FUZZ_CHECK(read == fields, "the record reads back as other fields");
  for (const std::string& field : fields) {
    const bool must = unicode::StartsWithSpace(field) || field == "\\.";
    FUZZ_CHECK(!must || csv::NeedsQuotes(field), "a field that must be quoted is not");
  }
  return 0;
}

// Fuzz target: any bytes through the JSON checker, and every text it accepts
// through the readers, the decoders and the cell-text rendering.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/csv.h"
#include "platform/json.h"
#include "platform/text.h"

namespace {

void Walk(std::string_view value, std::string* scratch) {
  switch (json::KindOf(value)) {
    case json::Kind::kObject:
      for (json::MemberReader m(value); m.Next();) {
        scratch->assign(m.key());
        Walk(m.value(), scratch);
      }
      break;
    case json::Kind::kArray:
      for (json::ElementReader e(value); e.Next();) Walk(e.value(), scratch);
      break;
    case json::Kind::kString:
      scratch->clear();
      json::AppendString(value, scratch);
      break;
    case json::Kind::kNumber: {
      int64_t i;
      double d;
      json::ParseInt64(value, &i);
      json::ParseDouble(value, &d);
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!json::Validate(text).ok()) return 0;
  const std::string_view value = json::TrimSpace(text);
  std::string scratch;
  Walk(value, &scratch);
  if (json::CheckNumbersFitDouble(value, "value").ok()) {
    std::string cell;
    text::AppendValue(value, &cell);
    std::string line;
    csv::AppendRecord(std::span<const std::string>(&cell, 1), &line);
  }
  return 0;
}

#include "platform/xlsx_row_batch.h"

#include "platform/json.h"
#include "platform/xlsx_text.h"

namespace xlsx {

uint32_t RowBatch::Hash(std::string_view text, bool* as_it_stands) const {
  // Printable ASCII is kept as it stands, which the hash tells at no cost;
  // anything else is checked in full here, or by the writer when it is new.
  bool printable_ascii = false;
  const uint32_t hash = SharedStrings::Hash(text, &printable_ascii);
  *as_it_stands = printable_ascii || (check_texts_ && IsStoredAsItStands(text));
  return hash;
}

void RowBatch::Clear() {
  rows_.clear();
  cells_.clear();
  text_.clear();
}

void RowBatch::BeginRow(int64_t row_number) { rows_.push_back({row_number, cells_.size()}); }

void RowBatch::AddText(std::string_view text, bool lasting) {
  if (!lasting) {
    const size_t start = text_.size();
    text_ += text;
    AddBuffered(start, {});
    return;
  }
  bool as_it_stands = false;
  const uint32_t hash = Hash(text, &as_it_stands);
  cells_.push_back({text.data(), 0, text.size(), hash, false, as_it_stands, {}});
}

void RowBatch::AddJsonString(std::string_view token) {
  const size_t start = text_.size();
  json::AppendString(token, &text_);
  AddBuffered(start, token);
}

void RowBatch::AddBuffered(size_t start, std::string_view json_token) {
  const std::string_view text = std::string_view(text_).substr(start);
  bool as_it_stands = false;
  const uint32_t hash = Hash(text, &as_it_stands);
  cells_.push_back({nullptr, start, text.size(), hash, true, as_it_stands, json_token});
}

}  // namespace xlsx

#include "platform/xlsx_row_batch.h"

#include "platform/json.h"
#include "platform/xlsx_text.h"

namespace xlsx {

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
  cells_.push_back({text.data(), 0, text.size(), SharedStrings::Hash(text), false,
                    check_texts_ && IsStoredAsItStands(text), {}});
}

void RowBatch::AddJsonString(std::string_view token) {
  const size_t start = text_.size();
  json::AppendString(token, &text_);
  AddBuffered(start, token);
}

void RowBatch::AddBuffered(size_t start, std::string_view json_token) {
  const std::string_view text = std::string_view(text_).substr(start);
  cells_.push_back({nullptr, start, text.size(), SharedStrings::Hash(text), true,
                    check_texts_ && IsStoredAsItStands(text), json_token});
}

}  // namespace xlsx

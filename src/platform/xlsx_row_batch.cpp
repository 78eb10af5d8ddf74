/*
 * Turns cell values into records that either point at text outliving the writer or hold an offset
 * into one shared buffer, with hashing and the sanitizing check already done for texts. A row must
 * be begun before its cells are added, since a cell belongs to the latest row begun.
 */
#include "platform/xlsx_row_batch.h"

#include "platform/json.h"
#include "platform/xlsx_text.h"

namespace xlsx {
namespace {

// The text's hash, and whether it needs no sanitizing: printable ASCII never
// does, which the hash tells at no cost; any other text is checked in full.
uint32_t HashAndValidate(std::string_view text, bool* validated) {
  bool printable_ascii = false;
  const uint32_t hash = SharedStrings::Hash(text, &printable_ascii);
  *validated = printable_ascii || IsSanitized(text);
  return hash;
}

}  // namespace

void RowBatch::Clear() {
  rows_.clear();
  cells_.clear();
  text_.clear();
  borrowed_on_disk_ = false;
}

// Stores only where the row's cells begin; they end where the next row's begin, so a row without
// cells has the same start as its successor.
void RowBatch::BeginRow(int64_t row_number) { rows_.push_back({row_number, cells_.size()}); }

void RowBatch::AddText(std::string_view text, bool borrowed) {
  if (!borrowed) {
    const size_t start = text_.size();
    text_ += text;
    AddCopied(start, {});
    return;
  }
  bool validated = false;
  const uint32_t hash = HashAndValidate(text, &validated);
  cells_.push_back({text.data(), 0, text.size(), hash, validated, Type::kText, {}});
}

void RowBatch::AddNumber(std::string_view literal) {
  cells_.push_back({literal.data(), 0, literal.size(), 0, true, Type::kNumber, {}});
}

void RowBatch::AddBool(bool value) {
  static constexpr char kDigits[] = "10";
  cells_.push_back({value ? kDigits : kDigits + 1, 0, 1, 0, true, Type::kBool, {}});
}

void RowBatch::AddNone() { cells_.push_back({nullptr, 0, 0, 0, true, Type::kNone, {}}); }

void RowBatch::AddJsonString(std::string_view token) {
  const size_t start = text_.size();
  json::AppendString(token, &text_);
  AddCopied(start, token);
}

// The text must be the tail of text_: with start 4 and text_ holding NameBob, the cell gets offset
// 4 and size 3. It keeps an offset, not a pointer, because a later append may move the buffer.
void RowBatch::AddCopied(size_t start, std::string_view json_token) {
  const std::string_view text = std::string_view(text_).substr(start);
  bool validated = false;
  const uint32_t hash = HashAndValidate(text, &validated);
  cells_.push_back({nullptr, start, text.size(), hash, validated, Type::kText, json_token});
}

}  // namespace xlsx

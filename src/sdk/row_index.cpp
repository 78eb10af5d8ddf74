/*
 * Collects row positions, distinct keys and the first faults of a rows array from the callbacks of
 * one validation pass. ArrayBegins resets the state, the key and number callbacks and Element fill
 * it, and Take hands it over once the text has been checked. The token map holds views, so the
 * text must stay in place until then.
 */
#include "sdk/row_index.h"

#include <utility>

namespace sdk {

void RowIndexBuilder::ArrayBegins(size_t offset) {
  // A later array of the same keys replaces this one, as it does when bound.
  found_ = true;
  begin_ = offset;
  length_ = 0;
  index_ = RowIndex();
  bad_number_ = {};
  matcher_ = RowKeyMatcher();
  tokens_.clear();
  keys_.clear();
}

size_t RowIndexBuilder::KnownKey(std::string_view rest) {
  const size_t id = matcher_.Previous();
  // A zero means the predicted key is not next; otherwise the matcher moves on and decoding and
  // the map lookup are skipped.
  if (id == RowKeyMatcher::kNone || !matcher_.StartsWith(rest, id)) return 0;
  matcher_.Same();
  return matcher_.TokenSize(id);
}

void RowIndexBuilder::ElementKey(std::string_view token) {
  // Tokens are told once per place where they differ from the previous row's.
  const auto [at, added] = tokens_.try_emplace(token, tokens_.size());
  if (added) {
    matcher_.SetToken(at->second, token);
    keys_.emplace(json::DecodeKey(token, &scratch_));
  }
  matcher_.Set(at->second);
}

void RowIndexBuilder::NumberToCheck(std::string_view literal) {
  double ignored;
  if (bad_number_.empty() && !json::ParseDouble(literal, &ignored)) bad_number_ = literal;
}

void RowIndexBuilder::Element(size_t offset, std::string_view element) {
  const json::Kind kind = json::KindOf(element);
  // The row is still indexed, so bad_row matches its position in `rows`.
  if (kind != json::Kind::kObject && kind != json::Kind::kNull && index_.bad_row < 0) {
    index_.bad_row = static_cast<int64_t>(index_.rows.size());
    index_.bad_kind = kind;
  }
  index_.rows.push_back(
      {static_cast<uint32_t>(offset - begin_), static_cast<uint32_t>(element.size())});
  matcher_.StartRow();
}

void RowIndexBuilder::ArrayEnds(size_t length) { length_ = length; }

base::Status RowIndexBuilder::Take(size_t array_offset, RowIndex* index, size_t* length) {
  *length = length_;
  found_ = false;
  if (!bad_number_.empty()) return json::MismatchError(bad_number_, "DataResult.rows", "float64");
  *index = std::move(index_);
  const uint32_t shift = static_cast<uint32_t>(array_offset);
  // With the array at 20, a row stored at offset 1 moves to 21.
  for (RowSpan& span : index->rows) span.offset += shift;
  index->keys.assign(keys_.begin(), keys_.end());
  return base::Status();
}

}  // namespace sdk

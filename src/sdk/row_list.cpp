#include "sdk/row_list.h"

#include <unordered_set>

namespace sdk {

namespace {

constexpr std::string_view kRowsLocation = "DataResult.rows";

std::string_view SkipSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return s.substr(i);
}

}  // namespace

base::Status IndexRows(std::string_view array, const char* base, RowIndex* page, size_t* length) {
  // Rows of a gateway repeat the same keys in the same order, so a key is
  // looked up in the set only where it differs from the previous row's key
  // at the same place. Set elements stay where they are, so views of them
  // stay valid.
  std::unordered_set<std::string> keys;
  std::vector<std::string_view> previous;
  std::vector<bool> matchable;  // per previous key: it can be matched in the text
  std::string_view rest = array.substr(1);
  for (int64_t index = 0;; ++index) {
    rest = SkipSpace(rest);
    if (!rest.empty() && rest[0] == ',') rest = SkipSpace(rest.substr(1));
    if (rest.empty() || rest[0] == ']') break;
    const json::Kind kind = json::KindOf(rest);
    size_t row_length;
    if (kind == json::Kind::kObject) {
      json::MemberReader member(rest);
      size_t position = 0;
      for (;; ++position) {
        if (position < previous.size() && matchable[position] &&
            member.NextKeyIs(previous[position])) {
          // The same key as the previous row's here.
        } else {
          if (!member.NextKey()) break;
          const std::string_view key = member.key();
          if (position >= previous.size() || previous[position] != key) {
            const std::string_view kept = *keys.emplace(key).first;
            const bool plain = kept.find_first_of("\"\\") == std::string_view::npos;
            if (position < previous.size()) {
              previous[position] = kept;
              matchable[position] = plain;
            } else {
              previous.push_back(kept);
              matchable.push_back(plain);
            }
          }
        }
        size_t value_length;
        if (base::Status s = json::MeasureValue(member.rest(), kRowsLocation, &value_length);
            !s.ok()) {
          return s;
        }
        member.Skip(value_length);
      }
      previous.resize(position);
      matchable.resize(position);
      row_length = static_cast<size_t>(member.rest().data() + 1 - rest.data());
    } else {
      if (base::Status s = json::MeasureValue(rest, kRowsLocation, &row_length); !s.ok()) return s;
      if (kind != json::Kind::kNull && page->bad_row < 0) {
        page->bad_row = index;
        page->bad_kind = kind;
      }
    }
    page->rows.push_back({static_cast<uint32_t>(rest.data() - base),
                          static_cast<uint32_t>(row_length)});
    rest.remove_prefix(row_length);
  }
  *length = static_cast<size_t>(rest.data() + 1 - array.data());
  page->keys.assign(keys.begin(), keys.end());
  return base::Status();
}

std::string RowList::Append(PageRows page) {
  count_ += static_cast<int64_t>(page.rows.size());
  page.rows.shrink_to_fit();
  KeptPage kept;
  std::string spent;
  static_cast<RowIndex&>(kept) = std::move(static_cast<RowIndex&>(page));
  if (page.text.size() < kKeepWholeBytes) {
    kept.text = arena_->Keep(page.text);
    spent = std::move(page.text);
    spent.clear();
  } else {
    // Trimming copies the text, so it is done only where it frees much.
    if (page.text.capacity() - page.text.size() > page.text.size() / 8) page.text.shrink_to_fit();
    whole_.push_back(std::move(page.text));
    kept.text = whole_.back();
  }
  pages_.push_back(std::move(kept));
  if (observer_ != nullptr) observer_->PageKept(pages_.back());
  return spent;
}

}  // namespace sdk

/*
 * Finds the known key an unrecognised one was probably meant to be, and words the message about
 * it. UnknownKey::Of copies the binder's note and asks NearestKey, which measures each field with
 * KeyDistance; Line then needs neither the binder nor its fields.
 */
#include "g/config_keys.h"

#include <algorithm>
#include <vector>

#include "platform/quote.h"

namespace g {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

size_t KeyDistance(std::string_view a, std::string_view b) {
  // One row of the table at a time: row[j] is the distance between the
  // first i bytes of a and the first j bytes of b.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Holds the cell up and to the left, saved before the row is overwritten. As an example,
    // "retrys" is 2 from "retries": one substitution and one insertion.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t substitution = diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string_view NearestKey(std::string_view key, std::span<const json::Field> fields) {
  constexpr size_t kFarthest = 2;
  std::string_view nearest;
  // Starting one past the limit with a strict comparison rules out distances above 2 and keeps the
  // earlier field on a tie.
  size_t best = kFarthest + 1;
  for (const json::Field& field : fields) {
    if (const size_t d = KeyDistance(key, field.key); d < best) {
      best = d;
      nearest = field.key;
    }
  }
  return nearest;
}

UnknownKey UnknownKey::Of(const json::BindNotes::Unknown& unknown) {
  return {unknown.record, unknown.key, std::string(NearestKey(unknown.key, unknown.fields))};
}

std::string UnknownKey::Line(std::string_view path) const {
  std::string line = "gatesync: ";
  line.append(path).append(": unknown key ").append(console::Quote(key));
  if (!record.empty()) line.append(" in ").append(record);
  if (nearest.empty()) {
    line += " (ignored)\n";
  } else {
    line.append(" (ignored; did you mean ").append(console::Quote(nearest)).append("?)\n");
  }
  return line;
}

}  // namespace g

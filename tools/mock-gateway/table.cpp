/*
 * Supplies rows either from a JSON array file or from generators chosen by the options. Loading
 * fixes the source and the row count; appending a row then switches on that source. Fixture text
 * is kept whole, with a position recorded per element, so serving a row is a plain copy without
 * parsing again.
 */
#include "table.h"

#include <limits>

#include "bench_rows.h"
#include "demo_rows.h"
#include "platform/file.h"
#include "platform/json.h"

namespace mock {

namespace {

// {"id":i,"name":"name-i","score":i*0.5}
void AppendPlainRow(int64_t id, std::string* out) {
  std::string n = std::to_string(id);
  out->append("{\"id\":").append(n);
  out->append(",\"name\":\"name-").append(n);
  out->append("\",\"score\":").append(std::to_string(id / 2));
  // Integer division drops the half, which is put back as text: id 7 gives "3" and then ".5".
  if (id % 2 != 0) out->append(".5");
  out->push_back('}');
}

}  // namespace

base::Status Table::Load(const Options& options, Table* table) {
  if (options.fixture.empty()) {
    table->source_ = options.table == TableKind::kDemo    ? Source::kDemo
                     : options.table == TableKind::kBench ? Source::kBench
                                                          : Source::kPlain;
    table->size_ = options.rows;
    return base::Status();
  }
  table->source_ = Source::kFixture;
  std::string& text = table->fixture_text_;
  base::Status s = file::ReadFile(options.fixture, std::numeric_limits<size_t>::max(), &text);
  if (s.ok()) s = json::Validate(text);
  if (!s.ok()) return base::Status::Error(options.fixture + ": " + s.text());
  std::string_view array = json::TrimJsonSpace(text);
  if (json::KindOf(array) != json::Kind::kArray) {
    return base::Status::Error(options.fixture + ": not a JSON array");
  }
  json::ElementReader elements(array);
  while (elements.Next()) {
    std::string_view row = elements.value();
    // Positions stay valid when the table is copied or moved, whereas views into its text could
    // dangle.
    table->fixture_rows_.emplace_back(row.data() - text.data(), row.size());
  }
  table->size_ = static_cast<int64_t>(table->fixture_rows_.size());
  return base::Status();
}

// The index is not checked here: a fixture index outside the table would read past the vector.
// Generated rows count from 1, so index 0 yields id 1.
void Table::AppendRow(int64_t index, std::string* out) const {
  switch (source_) {
    case Source::kPlain:
      AppendPlainRow(index + 1, out);
      break;
    case Source::kDemo:
      AppendDemoRow(index + 1, out);
      break;
    case Source::kBench:
      AppendBenchRow(index + 1, out);
      break;
    case Source::kFixture: {
      auto [offset, length] = fixture_rows_[static_cast<size_t>(index)];
      out->append(fixture_text_, offset, length);
      break;
    }
  }
}

}  // namespace mock

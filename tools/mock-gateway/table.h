// The rows the mock serves, each as raw JSON text. Synthetic rows are made on
// demand from their index, so a large table costs no memory.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "options.h"
#include "platform/status.h"

namespace mock {

class Table {
 public:
  // The table the options describe: --fixture, else --rows of --table.
  static base::Status Load(const Options& options, Table* table);

  int64_t size() const { return size_; }
  // Appends the text of row `index` (0-based, below size()).
  void AppendRow(int64_t index, std::string* out) const;

 private:
  enum class Source { kPlain, kDemo, kBench, kFixture };
  Source source_ = Source::kPlain;
  int64_t size_ = 0;
  std::string fixture_text_;
  std::vector<std::pair<size_t, size_t>> fixture_rows_;  // offset, length
};

}  // namespace mock

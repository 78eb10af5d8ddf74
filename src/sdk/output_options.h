// The job's output settings: how values become cells, and the options beside
// the interface and the connection. Plain values, copied freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/compressed_output.h"

namespace sdk {

// How a value becomes cell text: today's text rules, or JSON as the gateway
// wrote it (numbers and booleans typed in a workbook).
enum class CellValues { kText, kJson };

// The job's top-level settings beside the interface and the connection.
struct OutputOptions {
  CellValues Cells = CellValues::kText;  // "cell_values": "text" or "json"
  bool WriteEmptyTable = false;          // "empty_table": "fail" (false) or "write"
  int64_t MemoryLimitMB = 128;           // "memory_limit_mb": pages kept in memory, 16 or more
  // "compression": "none", "zstd" or "gzip"; CSV output only.
  file::Compression Compression = file::Compression::kNone;
  // "columns": the header, in this order; empty for the sorted union of the
  // rows' keys. Each name non-empty, at most kMaxColumnName bytes, once.
  std::vector<std::string> Columns;
  bool FailOnExtraColumns = false;       // "extra_columns": "ignore" (false) or "fail"
};

// The longest name "columns" may hold, and how many (a worksheet's columns).
constexpr size_t kMaxColumnName = 1024;
constexpr size_t kMaxListedColumns = 16384;

}  // namespace sdk

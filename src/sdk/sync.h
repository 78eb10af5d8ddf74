// One sync job: fetch every row of an interface, then write the table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/status.h"

namespace sdk {

constexpr int64_t kDefaultPageSize = 2000;
constexpr int64_t MAXPageSIZE = 10000;

struct APIConfig {
  std::string APIPath;         // appended to the base URL as it is
  int64_t PageSize = 0;        // rows per page, normalised by SetDefault
  int64_t BatchSize = 0;       // carried, no effect
  std::string UpdatedAtField;  // carried, no effect
  int64_t Retries = 0;         // transient faults each request may retry, 0 to 100
  int64_t Parallel = 1;        // page requests in flight, 1 to 16

  // 0 becomes 2000; above MAXPageSIZE becomes MAXPageSIZE; negatives stay.
  void SetDefault();
  // The extra query parameters in form encoding ("" when there are none).
  std::string ParamEncode() const;

  // Extra query parameters; nothing in this tool sets them.
  std::map<std::string, std::vector<std::string>> params;
};

// How a value becomes cell text: today's text rules, or JSON as the gateway
// wrote it (numbers and booleans typed in a workbook).
enum class CellValues { kText, kJson };

// The job's top-level settings beside the interface and the connection.
struct OutputOptions {
  CellValues Cells = CellValues::kText;  // "cell_values": "text" or "json"
  bool WriteEmptyTable = false;          // "empty_table": "fail" (false) or "write"
  int64_t MemoryLimitMB = 128;           // "memory_limit_mb": pages kept in memory, 16 or more
  // "columns": the header, in this order; empty for the sorted union of the
  // rows' keys. Each name non-empty, at most kMaxColumnName bytes, once.
  std::vector<std::string> Columns;
  bool FailOnExtraColumns = false;       // "extra_columns": "ignore" (false) or "fail"
};

// The longest name "columns" may hold, and how many (a worksheet's columns).
constexpr size_t kMaxColumnName = 1024;
constexpr size_t kMaxListedColumns = 16384;

// Fetches every row of `api` through the shared client and writes them to
// `fileName` as `mode` ("csv" or "xlsx"). On success `count` is the number of
// rows; on error it is 0 and no output file has been touched unless the
// writer itself failed part way.
base::Status SyncToFile(const std::string& mode, const std::string& fileName, APIConfig api,
                        const OutputOptions& options, int64_t* count);

}  // namespace sdk

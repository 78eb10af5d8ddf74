#include "sdk/sync.h"

#include <cstdint>
#include <optional>

#include "platform/form.h"
#include "platform/http_multi.h"
#include "platform/output_file.h"
#include "platform/progress.h"
#include "sdk/table_write_ahead.h"
#include "sdk/init.h"
#include "sdk/page_walk.h"
#include "sdk/parse.h"
#include "sdk/xlsx_table.h"
#include "sdk/unlisted_keys.h"

namespace sdk {

void APIConfig::SetDefault() {
  if (PageSize == 0) PageSize = kDefaultPageSize;
  if (PageSize > MAXPageSIZE) PageSize = MAXPageSIZE;
}

std::string APIConfig::ParamEncode() const {
  std::string out;
  for (const auto& [key, values] : params) {  // std::map: keys in byte order
    for (const std::string& value : values) {
      if (!out.empty()) out += '&';
      out += form::Escape(key) + "=" + form::Escape(value);
    }
  }
  return out;
}

base::Status SyncToFile(const std::string& mode, const std::string& fileName, APIConfig api,
                        const OutputOptions& options, int64_t* count) {
  *count = 0;
  std::shared_ptr<OAuth2Client> client = GetOpenAPIClient();
  if (client == nullptr) return base::Status::Error("no API client has been set up");
  // An output that cannot be written is refused before the first request.
  if (fileName.empty()) return base::Status::Error("filename is empty");
  if (base::Status s = file::OutputFile::Check(fileName); !s.ok()) {
    return mode == "xlsx" ? WorkbookError(fileName, s) : s;
  }
  api.SetDefault();
  client->Retries = api.Retries;
  std::string path = api.APIPath;
  if (const std::string extra = api.ParamEncode(); !extra.empty()) {
    path += form::QueryJoin(path) + extra;
  }

  RowList rows;
  // Pages beyond the budget go to a temporary file near the output.
  const uint64_t budgetMB = static_cast<uint64_t>(options.MemoryLimitMB);
  rows.SpillBeyond(budgetMB >= (SIZE_MAX >> 20) ? SIZE_MAX : budgetMB << 20, fileName);
  // The table is written while its pages arrive; after `rows`, so that the
  // writing stops before the pages it reads go.
  const std::unique_ptr<TableWriteAhead> ahead =
      writeTableAhead(mode, fileName, options.Cells, options.Compression, options.Columns);
  rows.Observe(ahead.get());
  // With listed columns, every page is checked for keys they lack as it is kept.
  std::optional<UnlistedKeys> unlisted;
  if (!options.Columns.empty()) {
    unlisted.emplace(options.Columns, options.FailOnExtraColumns);
    rows.CheckKeys(&*unlisted);
  }
  base::Status fetched;
  if (api.Parallel > 1) {
    http::MultiClient transport(static_cast<int>(api.Parallel));
    fetched = WalkPages(client.get(), &transport, path, api.PageSize,
                        static_cast<int>(api.Parallel), &rows);
  } else {
    fetched = client->GetAllRows(path, api.PageSize, &rows);
  }
  if (!fetched.ok()) return fetched;
  if (unlisted) unlisted->Finish();

  base::Status written;
  progress::Writing(rows.size());
  if (mode == "csv") {
    written = parseRowsToCSV(rows, fileName, ahead.get(), options);
  } else if (mode == "xlsx") {
    written = parseRowsToXLSX(rows, fileName, ahead.get(), options);
  } else {
    return base::Status::Error("not support mode: csv or xlsx");
  }
  if (!written.ok()) return written;
  *count = rows.size();
  return base::Status();
}

}  // namespace sdk

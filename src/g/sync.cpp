#include "g/sync.h"

#include <sys/stat.h>

#include "g/config.h"
#include "g/run_report.h"
#include "platform/line_printer.h"
#include "sdk/init.h"
#include "sdk/sync.h"

namespace g {

namespace {

// True when `name` is the file standard output is open on (/dev/stdout,
// /dev/fd/1, or the very file or pipe it was redirected to).
bool isStandardOutput(const std::string& name) {
  struct stat file, out;
  return ::stat(name.c_str(), &file) == 0 && ::fstat(1, &out) == 0 && file.st_dev == out.st_dev &&
         file.st_ino == out.st_ino;
}

// Fetches, writes and prints "MODE：同步 N 条数据"; on standard error when a
// compressed table goes to standard output, so that the stream holds the
// compressed file alone.
base::Status runJob(const std::string& output, const sdk::APIConfig& api,
                    const sdk::OutputOptions& options) {
  const std::string mode = outputMode(output);
  const bool summaryToError =
      options.Compression != file::Compression::kNone && isStandardOutput(output);
  int64_t count = 0;
  if (base::Status s = sdk::SyncToFile(mode, output, api, options, &count); !s.ok()) return s;
  const std::string summary = std::string(mode == "xlsx" ? "XLSX" : "CSV") + "：同步 " +
                              std::to_string(count) + " 条数据";
  if (summaryToError) {
    console::Printer().PrintError(summary + "\n");
  } else {
    console::Printer().PrintLine(summary);
  }
  return base::Status();
}

}  // namespace

std::string outputMode(std::string_view fileName) {
  // Searching for either character finds whichever comes last: for out.d/report that is the slash,
  // so the dot in the directory name is not taken for an extension. A name like data.Xlsx gives
  // csv, as mixed case matches neither spelling.
  const size_t at = fileName.find_last_of("/.");
  if (at == std::string_view::npos || fileName[at] == '/') return "csv";
  const std::string_view extension = fileName.substr(at + 1);
  return extension == "xlsx" || extension == "XLSX" ? "xlsx" : "csv";
}

base::Status SyncWithConfig() {
  BeginRunReport(*Config());
  sdk::InitOAuth2ClientCredentials(Config()->OAuth2Config);
  if (base::Status s = CheckRunReport(); !s.ok()) return s;
  return runJob(Config()->OutputFile, Config()->APIConfig, Config()->Output);
}

base::Status SyncWithoutConfig(const std::string& clientId, const std::string& clientSecret,
                         const std::string& output, const std::string& apiPath) {
  sdk::OAuth2Config oauth;
  oauth.ClientId = clientId;
  oauth.ClientSecret = clientSecret;
  sdk::InitOAuth2ClientCredentials(oauth);

  sdk::APIConfig api;
  api.APIPath = apiPath;
  api.PageSize = sdk::kDefaultPageSize;
  return runJob(output, api, sdk::OutputOptions());
}

}  // namespace g

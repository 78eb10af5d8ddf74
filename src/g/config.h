// The job configuration: loaded once from the JSON file named by -config and
// shared, read-only, for the rest of the run.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "g/config_keys.h"
#include "platform/status.h"
#include "sdk/init.h"
#include "sdk/sync.h"

namespace g {

struct GlobalConfig {
  sdk::OAuth2Config OAuth2Config;  // "oauth2_config"
  sdk::APIConfig APIConfig;        // "api_config"
  std::string OutputFile;          // "output_file"
  sdk::OutputOptions Output;       // "cell_values", "empty_table", "memory_limit_mb",
                                   // "compression", "columns", "extra_columns"
  std::string ReportFile;          // "report_file": empty for no report
};

// The largest configuration file accepted.
constexpr size_t kMaxConfigBytes = size_t{16} << 20;

// Reads the configuration file `path` whole: a regular file, a pipe or a
// device alike. Errors: "open PATH: reason", "read PATH: reason", and for a
// file over kMaxConfigBytes "read PATH: the file is larger than the limit of
// 16777216 bytes".
base::Status readConfigFile(const std::string& path, std::string* content);

// The largest client secret file accepted.
constexpr size_t kMaxSecretFileBytes = 4096;

// Sets OAuth2Config.ClientSecret from the file OAuth2Config.ClientSecretFile
// names, when it names one: its content less one trailing "\n" or "\r\n". A
// relative name is taken from the directory of `cfgPath`, the configuration
// file. The secret is registered with console::HideSecret. Errors (never
// showing the secret): both keys set, the file's open or read error, a file
// over kMaxSecretFileBytes, an empty secret, a secret of more than one line.
base::Status loadClientSecretFile(const std::string& cfgPath, sdk::OAuth2Config* oauth2);

// Loads `cfg` into the shared configuration, or ends the process with a
// fatal log line on standard error and exit status 1; a syntax or type fault
// ends it with " (line L, column C)", counted in the file as read. Once the
// whole file has loaded, each unknown key gets its line on standard error,
// in the order of the file, and an empty api_config.api_path one more.
void ParseConfig(const std::string& cfg);

// The loaded configuration; ParseConfig must have succeeded.
std::shared_ptr<const GlobalConfig> Config();

// What decodeConfig found besides its outcome.
struct DecodeNotes {
  std::vector<UnknownKey> unknown;  // in the order of the text
  // A syntax fault's offending byte, or a value of the wrong type's first
  // byte: its offset in the text decoded. None for the other faults.
  std::optional<size_t> fault;
};

// Decodes the text of a configuration file (white space already trimmed)
// into `config`, which starts empty; `notes`, when given, is filled in.
base::Status decodeConfig(std::string_view text, GlobalConfig* config, DecodeNotes* notes = nullptr);

// " (line L, column C)" for the byte at `offset` of `text`: lines counted
// from 1 at each LF, columns in bytes from 1.
std::string TextPlace(std::string_view text, size_t offset);

}  // namespace g

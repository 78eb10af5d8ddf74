// The job configuration: loaded once from the JSON file named by -config and
// shared, read-only, for the rest of the run.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "sdk/init.h"
#include "sdk/sync.h"

namespace g {

struct GlobalConfig {
  sdk::OAuth2Config OAuth2Config;  // "oauth2_config"
  sdk::APIConfig APIConfig;        // "api_config"
  std::string OutputFile;          // "output_file"
  sdk::OutputOptions Output;       // "cell_values", "empty_table", "memory_limit_mb",
                                   // "columns", "extra_columns"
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
// fatal log line on standard error and exit status 1.
void ParseConfig(const std::string& cfg);

// The loaded configuration; ParseConfig must have succeeded.
std::shared_ptr<const GlobalConfig> Config();

// Decodes the text of a configuration file (white space already trimmed)
// into `config`, which starts empty.
base::Status decodeConfig(std::string_view text, GlobalConfig* config);

}  // namespace g

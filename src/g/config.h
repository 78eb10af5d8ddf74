// The job configuration: loaded once from the JSON file named by -config and
// shared, read-only, for the rest of the run.
#pragma once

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
};

// Loads `cfg` into the shared configuration, or ends the process with a
// fatal log line on standard error and exit status 1.
void ParseConfig(const std::string& cfg);

// The loaded configuration; ParseConfig must have succeeded.
std::shared_ptr<const GlobalConfig> Config();

// Decodes the text of a configuration file (white space already trimmed)
// into `config`, which starts empty.
Status decodeConfig(std::string_view text, GlobalConfig* config);

}  // namespace g

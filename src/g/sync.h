// The two ways to run one sync job: from the loaded configuration file, or
// from the four command-line values.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace g {

// The program's version, as -v prints it.
inline constexpr char kVersion[] = "1.0.0";

// Runs the job the loaded configuration describes; on success the summary
// line has been printed.
base::Status SyncWithConfig();

// Runs the job from the command-line values; everything else takes its default.
base::Status SyncWithoutConfig(const std::string& clientId, const std::string& clientSecret,
                         const std::string& output, const std::string& apiPath);

// "xlsx" when the file name's extension is exactly "xlsx" or "XLSX", else "csv".
std::string outputMode(std::string_view fileName);

}  // namespace g

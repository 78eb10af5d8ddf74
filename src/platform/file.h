// Whole-file reading, and the system's texts for errno values.
#pragma once

#include <cstddef>
#include <string>

#include "platform/status.h"

namespace file {

// The system's description of an errno value, starting in lower case
// ("no such file or directory").
std::string ErrnoText(int err);

// Reads the file `path` whole into `*content`: a regular file, a pipe or a
// device alike, at most `max_bytes` of it. Errors: "open PATH: reason",
// "read PATH: reason", and for a longer file "read PATH: the file is larger
// than the limit of MAX_BYTES bytes"; `*content` is then empty.
base::Status ReadFile(const std::string& path, size_t max_bytes, std::string* content);

}  // namespace file

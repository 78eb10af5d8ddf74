// Compressed CSV files read back by tools other than gatesync, for tests.
#pragma once

#include <string>

// The shell command's standard output; `*status` gets its exit status (-1
// when it did not run or ended by a signal).
std::string Shell(const std::string& command, int* status);

// The file at `path` decompressed by a reader of its form ("zstd" or "gzip")
// other than this tool: zstd's own command, and Python's gzip module (zlib's
// gzread underneath).
std::string Decompressed(const std::string& form, const std::string& path, int* status);

// The form's own integrity test (`zstd -t`, `gzip -t`): zero when it passes.
int Tested(const std::string& form, const std::string& path);

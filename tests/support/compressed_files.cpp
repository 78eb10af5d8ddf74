/*
 * Runs outside decompressors through popen: Shell collects output and status, and the other two
 * only build its command line, where any form but "zstd" means gzip.
 */
#include "support/compressed_files.h"

#include <sys/wait.h>

#include <cstdio>

std::string Shell(const std::string& command, int* status) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return "";
  }
  std::string out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int waited = ::pclose(pipe);
  *status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
  return out;
}

std::string Decompressed(const std::string& form, const std::string& path, int* status) {
  if (form == "zstd") return Shell("zstd -q -d -c '" + path + "'", status);
  return Shell("/usr/bin/python3 -c 'import gzip, sys; "
               "sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())' '" + path + "'",
               status);
}

int Tested(const std::string& form, const std::string& path) {
  int status = -1;
  // 2>&1 sends the tool's complaints into the pipe, where they are dropped with Shell's result, so
  // only the status tells the outcome.
  Shell((form == "zstd" ? "zstd -q -t '" : "gzip -t '") + path + "' 2>&1", &status);
  return status;
}

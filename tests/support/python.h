// Runs a script with the system Python, which carries openpyxl (the python3
// first on PATH may not), so tests can read workbooks back with a real reader.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

// The script's standard output and error together; `*status` (if given) gets
// its exit status, or -1 when it could not be run.
inline std::string RunSystemPython(const std::string& script,
                                   const std::vector<std::string>& args = {},
                                   int* status = nullptr) {
  std::string command = "/usr/bin/python3 -c '" + script + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    return "";
  }
  std::string out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int waited = ::pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
  return out;
}

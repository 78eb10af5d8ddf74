/*
 * Reads a file in binary mode through its stream buffer, and lists a directory's bare entry names,
 * sorted because directory_iterator promises no order.
 */
#include "support/files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

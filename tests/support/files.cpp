/*
 * Reads a whole file through stream buffer iterators, which skip no whitespace.
 */
#include "support/files.h"

#include <fstream>
#include <iterator>

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

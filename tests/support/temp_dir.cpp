/*
 * Gives a test its scratch directory: the constructor creates it under the system's temporary
 * path, the methods resolve names below it, and the destructor deletes the tree. Creation and
 * write errors become recorded test failures.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "support/files.h"

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gatesync-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
  }
  // mkdtemp has replaced the X's in place, so pattern now holds the real name.
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::string full = Path(name);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) ADD_FAILURE() << "cannot write " << full;
  return full;
}

std::string TempDir::Read(const std::string& name) const { return ReadFile(Path(name)); }

bool TempDir::Exists(const std::string& name) const {
  return std::filesystem::exists(Path(name));
}

// Whole-file reads and folder listings for tests.
#pragma once

#include <string>
#include <vector>

// The bytes of the file at `path`; "" when it cannot be read.
std::string ReadFile(const std::string& path);

// The names in folder `dir`, sorted.
std::vector<std::string> Listing(const std::string& dir);

// Whole-file reads for tests.
#pragma once

#include <string>

// The bytes of the file at `path`; "" when it cannot be read.
std::string ReadFile(const std::string& path);

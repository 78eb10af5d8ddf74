// The SpreadsheetML parts of a workbook with one worksheet of shared-string
// cells, apart from the rows and the strings themselves. Constants and pure
// functions: safe on any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

namespace xlsx {

struct Part {
  const char* path;  // inside the package
  std::string_view xml;
};

// The parts whose content never changes, in the order they are written.
std::span<const Part> FixedParts();

constexpr const char* kCorePropertiesPath = "docProps/core.xml";
// Document properties naming `created` (UTC) as creation and modification time.
std::string CorePropertiesXml(std::time_t created);

constexpr const char* kWorksheetPath = "xl/worksheets/sheet1.xml";
// What comes before the first <row> and after the last one.
extern const std::string_view kWorksheetHead;
extern const std::string_view kWorksheetTail;

constexpr const char* kSharedStringsPath = "xl/sharedStrings.xml";
// `count` cells refer to `unique_count` strings; then come the <si> elements.
std::string SharedStringsHead(uint64_t count, uint64_t unique_count);
extern const std::string_view kSharedStringsTail;

}  // namespace xlsx

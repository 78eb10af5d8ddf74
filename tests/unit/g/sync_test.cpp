// The output mode from the file name.
#include <gtest/gtest.h>

#include "g/sync.h"

namespace {

// In this table a name gives xlsx when it ends in .xlsx or .XLSX, and csv otherwise. Mixed case
// such as out.Xlsx does not match, and neither does a suffix followed by more text, as in
// out.xlsx/ or out.xlsx.csv.
TEST(OutputModeTest, ExtensionDecides) {
  const struct {
    const char* name;
    const char* mode;
  } cases[] = {
      {"out.xlsx", "xlsx"},      {"report.final.xlsx", "xlsx"}, {".xlsx", "xlsx"},
      {"dir\\out.xlsx", "xlsx"}, {"out.XLSX", "xlsx"},          {"a/b/out.xlsx", "xlsx"},
      {"out.Xlsx", "csv"},       {"out.xlsX", "csv"},           {"out", "csv"},
      {"out.", "csv"},           {"out.csv", "csv"},            {"out.txt", "csv"},
      {"out.xls", "csv"},        {"data.xlsx/out", "csv"},      {"out.xlsx/", "csv"},
      {"", "csv"},               {"xlsx", "csv"},               {"out.xlsx.csv", "csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(g::outputMode(c.name), c.mode) << c.name;
}

}  // namespace

// "empty_table": a table whose first page has no rows fails the run by
// default, and with "write" replaces the output with the empty table.
#include <gtest/gtest.h>


#include <string>
#include <vector>

#include "support/files.h"
#include "support/gatesync_run.h"
#include "support/mock_gateway.h"
#include "support/python.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

TEST(EmptyTable, FailsByDefaultAndIsWrittenOnRequest) {
  TempDir dir;
  const std::string fixture = dir.Write("rows.json", "[]");
  MockGateway gateway({"--fixture", fixture});
  ASSERT_TRUE(gateway.ready());
  TempDir out;
  const auto config = [&](const std::string& name, const std::string& members) {
    return dir.Write("cfg.json", R"({"oauth2_config": {"client_id": "demo-id",
        "client_secret": "demo-secret", "base_url": ")" + gateway.base_url() + R"("},
        "api_config": {"api_path": "/api/x"}, "output_file": ")" + out.Path(name) + "\"" +
                                     members + "}");
  };
  for (const std::string name : {"t.csv", "t.xlsx"}) {
    for (const std::string cells : {"text", "json"}) {
      const std::string what = name + ", " + cells;
      out.Write(name, "earlier output");
      const std::string with_cells = R"(, "cell_values": ")" + cells + "\"";
      // Without the key and with "fail": the run fails and the file stays.
      for (const std::string empty : {"", R"(, "empty_table": "fail")"}) {
        const RunResult r = RunGatesync({"-config", config(name, with_cells + empty)});
        EXPECT_EQ(r.exit_code, 1) << what << empty;
        EXPECT_EQ(r.out, "rows is empty\n") << what << empty;
        EXPECT_EQ(out.Read(name), "earlier output") << what;
      }
      const RunResult r =
          RunGatesync({"-config", config(name, with_cells + R"(, "empty_table": "write")")});
      EXPECT_EQ(r.exit_code, 0) << what << r.out << r.err;
      EXPECT_EQ(r.out, std::string(name == "t.csv" ? "CSV" : "XLSX") + "：同步 0 条数据\n") << what;
      EXPECT_EQ(Listing(out.path()), std::vector<std::string>{name}) << what;  // no hidden file left
      if (name == "t.csv") {
        EXPECT_TRUE(out.Exists(name));
        EXPECT_EQ(out.Read(name), "") << what;
      } else {
        int status = -1;
        const std::string book = RunSystemPython(
            "import openpyxl, sys, zipfile\n"
            "print(zipfile.ZipFile(sys.argv[1]).testzip())\n"
            "wb = openpyxl.load_workbook(sys.argv[1])\n"
            "print(wb.sheetnames, list(wb.active.values))",
            {out.Path(name)}, &status);
        EXPECT_EQ(book, "None\n['Sheet1'] []\n") << what;
      }
      ::unlink(out.Path(name).c_str());
    }
  }
}

}  // namespace
}  // namespace e2e

// "cell_values": the cell text of each value in both formats, checked against
// the gateway's rows as Python's json module reads them
// (scripts/check-json-cells), and the default texts left as they were.
#include <gtest/gtest.h>

#include <string>

#include "support/gatesync_run.h"
#include "support/mock_gateway.h"
#include "support/python.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

const std::string kSource = GATESYNC_SOURCE_DIR;

std::string ConfigFor(const MockGateway& gateway, const std::string& out, int page_size,
                      const std::string& members) {
  return R"({"oauth2_config": {"client_id": "demo-id", "client_secret": "demo-secret",
             "base_url": ")" + gateway.base_url() + R"("},
            "api_config": {"api_path": "/api/x", "page_size": )" + std::to_string(page_size) +
         R"(}, "output_file": ")" + out + "\"" + members + "}";
}

// Numbers of every form, strings that need quoting, objects and arrays with
// white space, escapes and repeated keys, null rows and a key only the last
// row has. One page holds them all (the write-ahead's file is taken over), or
// three rows to a page (the last page's key ends the write-ahead).
TEST(CellValues, JsonCellsReadBackAsTheGatewaysValues) {
  const std::string fixture = kSource + "/tests/fixtures/json_cells.json";
  MockGateway gateway({"--fixture", fixture});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  for (const int page_size : {1000, 3}) {
    for (const std::string out : {"out.csv", "out.xlsx"}) {
      const std::string config = dir.Write(
          "cfg.json", ConfigFor(gateway, dir.Path(out), page_size, R"(, "cell_values": "json")"));
      const RunResult r = RunGatesync({"-config", config});
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(r.out, std::string(out == "out.csv" ? "CSV" : "XLSX") + "：同步 8 条数据\n");
    }
    int status = -1;
    const std::string check = RunSystemPython(
        "import runpy, sys\n"
        "sys.argv = sys.argv[1:]\n"
        "runpy.run_path(sys.argv[0], run_name=\"__main__\")",
        {kSource + "/scripts/check-json-cells", fixture, dir.Path("out.csv"), dir.Path("out.xlsx")},
        &status);
    EXPECT_EQ(status, 0) << "page size " << page_size << ": " << check;
  }
}

// One row in both modes, as the manual shows it; "text" is the default's texts.
TEST(CellValues, OneRowInEachMode) {
  TempDir dir;
  const std::string fixture = dir.Write(
      "rows.json",
      R"([{"id": 7, "updated_at": 20231212, "phone": 16019776918, "count": 1000000,
           "price": 1.50, "paid": true, "note": null, "contact": {"email": "a@b", "phone": 1},
           "tags": ["x", "y"], "name": "Smith, John"}])");
  MockGateway gateway({"--fixture", fixture});
  ASSERT_TRUE(gateway.ready());
  const std::string header = "contact,count,id,name,note,paid,phone,price,tags,updated_at\n";
  const struct {
    std::string members;
    std::string csv;
  } cases[] = {
      {"",
       "map[email:a@b phone:1],1e+06,7,\"Smith, John\",<nil>,true,1.6019776918e+10,1.5,[x y],"
       "2.0231212e+07\n"},
      {R"(, "cell_values": "text")",
       "map[email:a@b phone:1],1e+06,7,\"Smith, John\",<nil>,true,1.6019776918e+10,1.5,[x y],"
       "2.0231212e+07\n"},
      {R"(, "cell_values": "json")",
       "\"{\"\"email\"\":\"\"a@b\"\",\"\"phone\"\":1}\",1000000,7,\"Smith, John\",,true,"
       "16019776918,1.50,\"[\"\"x\"\",\"\"y\"\"]\",20231212\n"},
  };
  for (const auto& c : cases) {
    const std::string config = dir.Write("cfg.json", ConfigFor(gateway, dir.Path("out.csv"), 100,
                                                               c.members));
    const RunResult r = RunGatesync({"-config", config});
    EXPECT_EQ(r.out, "CSV：同步 1 条数据\n") << c.members;
    EXPECT_EQ(dir.Read("out.csv"), header + c.csv) << c.members;
  }

  // The workbook's cell types as openpyxl reads them.
  const std::string config = dir.Write(
      "cfg.json", ConfigFor(gateway, dir.Path("out.xlsx"), 100, R"(, "cell_values": "json")"));
  EXPECT_EQ(RunGatesync({"-config", config}).out, "XLSX：同步 1 条数据\n");
  const std::string cells = RunSystemPython(
      "import openpyxl, sys\n"
      "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
      "print(\"|\".join(\"%s:%r\" % (c.data_type, c.value) for c in ws[2]))",
      {dir.Path("out.xlsx")});
  EXPECT_EQ(cells,
            "s:'{\"email\":\"a@b\",\"phone\":1}'|n:1000000|n:7|s:'Smith, John'|n:None|b:True|"
            "n:16019776918|n:1.5|s:'[\"x\",\"y\"]'|n:20231212\n");
}

}  // namespace
}  // namespace e2e

// "columns": the header a loader expects, kept when the gateway adds a key;
// "extra_columns" says whether such a key is left out with a note or ends
// the run at the page that brings it, the old output kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/gatesync_run.h"
#include "support/mock_gateway.h"
#include "support/python.h"
#include "support/temp_dir.h"
#include "support/zip_package.h"

namespace e2e {
namespace {

constexpr char kOld[] = "the previous output";

// The job's configuration: `members` go on after "page_size" and close
// "api_config" themselves.
std::string Config(const MockGateway& gateway, const std::string& members) {
  return R"({"oauth2_config": {"client_id": "demo-id", "client_secret": "demo-secret",
             "base_url": ")" + gateway.base_url() + R"("}, "api_config": {"api_path": "/api/x",
             "page_size": 2000)" + members + "}";
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

int64_t LastPageAsked(const MockGateway& gateway) {
  int64_t last = 0;
  for (const LoggedRequest& r : gateway.DataRequests()) {
    const size_t at = r.query.find("pageNum=");
    if (at != std::string::npos) last = std::max<int64_t>(last, std::stoll(r.query.substr(at + 8)));
  }
  return last;
}

// A CSV file, or a workbook's parts but for the time it was written.
std::string Content(const std::string& path) {
  return path.ends_with(".xlsx") ? PartsButTime(path) : ReadFile(path);
}

// The values of a workbook's sheet, row by row, as openpyxl lists them.
std::string SheetValues(const std::string& path) {
  return RunSystemPython("import openpyxl, sys\n"
                         "print(list(openpyxl.load_workbook(sys.argv[1]).active.values))",
                         {path});
}

// A key not listed in the first page's second row: a note and the table
// without it, or the run's end with the old file as it was.
TEST(Columns, AKeyNotListedIsLeftOutOrEndsTheRun) {
  TempDir fixtures;
  const std::string rows = fixtures.Write(
      "rows.json", R"([{"id":1,"name":"a"},{"name":"b","id":2,"nickname":"x\u001b"}])");
  for (const std::string name : {"t.csv", "t.xlsx"}) {
    for (const std::string extra : {"", "ignore", "fail"}) {
      SCOPED_TRACE(name + " " + extra);
      MockGateway gateway({"--fixture", rows});
      ASSERT_TRUE(gateway.ready());
      TempDir dir;
      dir.Write(name, kOld);
      const std::string members = R"(}, "output_file": ")" + name +
                                  R"(", "columns": ["id", "name"])" +
                                  (extra.empty() ? "" : R"(, "extra_columns": ")" + extra + "\"");
      dir.Write("cfg.json", Config(gateway, members));
      const RunResult r = RunGatesync({"-config", "cfg.json"}, dir.path());
      EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"cfg.json", name}));
      if (extra == "fail") {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "row 2 has key \"nickname\", which is not in columns\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.Read(name), kOld);
        EXPECT_EQ(LastPageAsked(gateway), 1);  // no later page asked for
        continue;
      }
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_EQ(r.out, std::string(name == "t.csv" ? "CSV" : "XLSX") + "：同步 2 条数据\n");
      EXPECT_EQ(r.err,
                "gatesync: key \"nickname\" (first in row 2) is not in columns; left out\n");
      if (name == "t.csv") {
        EXPECT_EQ(dir.Read(name), "id,name\n1,a\n2,b\n");
      } else {
        EXPECT_EQ(SheetValues(dir.Path(name)), "[('id', 'name'), ('1', 'a'), ('2', 'b')]\n");
      }
    }
  }
}

// The key comes on page 35 of 40, beyond a budget of 16 MiB, so that page
// and those before it from about page 26 on are in the spill file; with
// pages in flight, the later ones are already asked for.
TEST(Columns, AKeyOnALaterSpilledPage) {
  TempDir fixtures;
  const auto page35 = [&](const std::string& name, const std::string& extra) {
    return fixtures.Write(
        name, "200\nContent-Type: application/json\n\n"
              R"({"errCode":0,"errMsg":"","data":{"totalNum":80000,"rows":[)"
              R"({"id":68000,"order_no":"a","amount":1.5},)"
              R"({"id":68001,"order_no":"b")" + extra + R"(,"amount":2},)"
              R"({"id":68002,"order_no":"c","amount":null}]}})");
  };
  const std::string plain = page35("plain.txt", "");
  const std::string added = page35("added.txt", R"(,"nickname":"n")");
  const std::string columns =
      R"(, "memory_limit_mb": 16, "columns": ["address", "amount", "city", "created_at",
         "customer", "discount", "id", "order_no", "paid", "rate", "remark", "version"])";
  for (const std::string name : {"t.csv", "t.xlsx"}) {
    for (const int parallel : {1, 4}) {
      SCOPED_TRACE(name + " parallel " + std::to_string(parallel));
      const auto run = [&](const std::string& page, const std::string& extra, TempDir* dir,
                           int64_t* last) {
        MockGateway gateway({"--table", "bench", "--rows", "80000", "--page-response", "35=" + page});
        if (!gateway.ready()) return RunResult{-1, "", ""};
        dir->Write(name, kOld);
        dir->Write("cfg.json", Config(gateway, ", \"parallel\": " + std::to_string(parallel) +
                                          R"(}, "output_file": ")" + name + "\"" + columns +
                                          R"(, "extra_columns": ")" + extra + "\""));
        RunResult r = RunGatesync({"-config", "cfg.json"}, dir->path());
        *last = LastPageAsked(gateway);
        return r;
      };
      int64_t last = 0;
      TempDir without;
      const RunResult clean = run(plain, "fail", &without, &last);
      ASSERT_EQ(clean.exit_code, 0) << clean.out << clean.err;
      EXPECT_EQ(clean.err, "");

      TempDir ignored;
      const RunResult note = run(added, "ignore", &ignored, &last);
      EXPECT_EQ(note.exit_code, 0) << note.out;
      EXPECT_EQ(note.out, clean.out);
      EXPECT_EQ(note.err,
                "gatesync: key \"nickname\" (first in row 68002) is not in columns; left out\n");
      EXPECT_TRUE(Content(ignored.Path(name)) == Content(without.Path(name)));

      TempDir failed;
      const RunResult end = run(added, "fail", &failed, &last);
      EXPECT_EQ(end.exit_code, 1);
      EXPECT_EQ(end.out, "row 68002 has key \"nickname\", which is not in columns\n");
      EXPECT_EQ(failed.Read(name), kOld);
      EXPECT_EQ(Listing(failed.path()), (std::vector<std::string>{"cfg.json", name}));
      EXPECT_GE(last, 35);
      EXPECT_LE(last, 35 + parallel - 1);
    }
  }
}

// With no rows and "empty_table": "write", the listed header alone.
TEST(Columns, TheEmptyTableHasTheListedHeader) {
  TempDir fixtures;
  MockGateway gateway({"--fixture", fixtures.Write("rows.json", "[]")});
  ASSERT_TRUE(gateway.ready());
  for (const std::string name : {"t.csv", "t.xlsx"}) {
    TempDir dir;
    dir.Write("cfg.json", Config(gateway, R"(}, "output_file": ")" + name +
                                     R"(", "columns": ["id", "b,c"], "empty_table": "write")"));
    const RunResult r = RunGatesync({"-config", "cfg.json"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    if (name == "t.csv") {
      EXPECT_EQ(dir.Read(name), "id,\"b,c\"\n");
    } else {
      EXPECT_EQ(SheetValues(dir.Path(name)), "[('id', 'b,c')]\n");
    }
  }
}

// A nightly load into a table made beforehand: the CSV of "columns" with
// JSON cell values goes into SQLite the same way before and after the
// gateway adds a key, ids exact, the empty string told from null (read as
// PostgreSQL reads CSV: an unquoted empty field is NULL).
TEST(Columns, ANightlyLoadIntoSqliteKeepsWorkingWhenTheGatewayAddsAKey) {
  TempDir dir;
  const std::string before = dir.Write(
      "before.json", R"([{"id":1234567890123456789,"name":"Ann","note":""},)"
                     R"({"name":"Bo, \"B\"","id":2,"note":null},{"id":3,"name":""}])");
  const std::string after = dir.Write(
      "after.json", R"([{"id":1234567890123456789,"nickname":"A","name":"Ann","note":""},)"
                    R"({"name":"Bo, \"B\"","id":2,"note":null,"nickname":null},)"
                    R"({"id":3,"name":"","nickname":"C"},{"id":9223372036854775807,"name":"Di","note":"x"}])");
  const std::string db = dir.Path("school.db");
  const std::string load =
      "import sqlite3, sys\n"
      "def fields(line):\n"
      "  out, i = [], 0\n"
      "  while True:\n"
      "    if i < len(line) and line[i] == \"\\\"\":\n"
      "      j, text = i + 1, \"\"\n"
      "      while True:\n"
      "        k = line.index(\"\\\"\", j)\n"
      "        text += line[j:k]\n"
      "        if line[k + 1:k + 2] == \"\\\"\":\n"
      "          text, j = text + \"\\\"\", k + 2\n"
      "        else:\n"
      "          break\n"
      "      out.append(text)\n"
      "      i = k + 1\n"
      "    else:\n"
      "      k = line.find(\",\", i)\n"
      "      k = len(line) if k < 0 else k\n"
      "      out.append(line[i:k] or None)\n"
      "      i = k\n"
      "    if i >= len(line):\n"
      "      return out\n"
      "    i += 1\n"
      "con = sqlite3.connect(sys.argv[1])\n"
      "lines = open(sys.argv[2], encoding=\"utf-8\").read().splitlines()\n"
      "assert lines[0] == \"id,name,note\", lines[0]\n"
      "con.execute(\"DELETE FROM students\")\n"
      "con.executemany(\"INSERT INTO students VALUES (?, ?, ?)\", [fields(l) for l in lines[1:]])\n"
      "con.commit()\n"
      "for row in con.execute(\"SELECT id, typeof(id), name, note FROM students ORDER BY id\"):\n"
      "  print(row)\n";
  RunSystemPython("import sqlite3, sys\n"
                  "sqlite3.connect(sys.argv[1]).execute(\"CREATE TABLE students (id INTEGER NOT NULL, "
                  "name TEXT, note TEXT)\")",
                  {db});
  std::vector<std::string> loaded;
  for (const std::string& fixture : {before, after}) {
    MockGateway gateway({"--fixture", fixture});
    ASSERT_TRUE(gateway.ready());
    dir.Write("cfg.json", Config(gateway, R"(}, "output_file": "students.csv", "cell_values": "json",
                                    "columns": ["id", "name", "note"])"));
    const RunResult r = RunGatesync({"-config", "cfg.json"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    loaded.push_back(RunSystemPython(load, {db, dir.Path("students.csv")}));
  }
  EXPECT_EQ(loaded[0],
            "(2, 'integer', 'Bo, \"B\"', None)\n"
            "(3, 'integer', '', None)\n"
            "(1234567890123456789, 'integer', 'Ann', '')\n");
  EXPECT_EQ(loaded[1], loaded[0] + "(9223372036854775807, 'integer', 'Di', 'x')\n");
}

}  // namespace
}  // namespace e2e

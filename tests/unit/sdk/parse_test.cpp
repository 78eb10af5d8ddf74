// Rows to files: the union header, aligned cells, and what the writers leave
// on disk when they succeed or fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "platform/json.h"
#include "platform/thread.h"
#include "platform/xlsx.h"
#include "platform/xlsx_compressor.h"
#include "sdk/api.h"
#include "sdk/parse.h"
#include "sdk/table_write_ahead.h"
#include "support/files.h"
#include "support/python.h"
#include "support/temp_dir.h"
#include "support/zip_package.h"

namespace {

namespace fs = std::filesystem;

// The rows of a JSON array, held as the retrieval holds them.
sdk::RowList Rows(const std::string& array) {
  sdk::DataResult page;
  const base::Status s = sdk::decodeDataResult("{\"rows\":" + array + "}", &page);
  EXPECT_TRUE(s.ok()) << array << ": " << s.text();
  sdk::RowList rows;
  if (!page.Rows.rows.empty()) rows.Append(std::move(page.Rows));
  return rows;
}

class TableWriterTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.Path(name); }

  TempDir dir_;
};

TEST_F(TableWriterTest, CsvLaysOutEveryValueUnderItsKey) {
  const struct {
    const char* rows;
    const char* csv;
  } cases[] = {
      {R"([{"b":2,"a":1}])", "a,b\n1,2\n"},
      {R"([{"a":1,"b":2,"c":3},{"a":4,"c":6}])", "a,b,c\n1,2,3\n4,,6\n"},
      {R"([{"b":1},{"a":2,"b":3}])", "a,b\n,1\n2,3\n"},
      {R"([{"a":1,"b":2,"c":3},{"a":4,"c":6},{"a":7,"b":8,"c":9,"d":10}])",
       "a,b,c,d\n1,2,3,\n4,,6,\n7,8,9,10\n"},
      // One column: a row without the key is a lone empty field, written "".
      {R"([null,{"a":1},{}])", "a\n\"\"\n1\n\"\"\n"},
      {R"([{"a":""},{"a":"x"}])", "a\n\"\"\nx\n"},
      // No key anywhere: there is no field to quote, so records stay empty.
      {R"([null])", "\n\n"},
      {R"([{}, {}])", "\n\n\n"},
      {R"([{"é":1,"ab":2,"a1":3,"a":4,"B":5,"":6}])", ",B,a,a1,ab,é\n6,5,4,3,2,1\n"},
      {R"([{"id":20231205,"name":"Smith, John"}])", "id,name\n2.0231205e+07,\"Smith, John\"\n"},
      {R"([{"t":"a\r\nb"}])", "t\n\"a\r\nb\"\n"},
      {R"([{"a,b":1}])", "\"a,b\"\n1\n"},
      {R"([{"a":1,"a":2}])", "a\n2\n"},
      {R"([{"big":9007199254740993,"id":1234567890123456789,"f":0.1}])",
       "big,f,id\n9.007199254740993e+15,0.1,1.234567890123456789e+18\n"},
      {R"([{"v":null,"m":{"z":1,"a":[true,"x y"]},"e":""}])", "e,m,v\n,map[a:[true x y] z:1],<nil>\n"},
  };
  for (const auto& c : cases) {
    const std::string path = Path("out.csv");
    base::Status s = sdk::parseRowsToCSV(Rows(c.rows), path);
    ASSERT_TRUE(s.ok()) << c.rows << ": " << s.text();
    EXPECT_EQ(ReadFile(path), c.csv) << c.rows;
  }
}

// Three pages of 6000 rows: members in varying order, a key some rows lack,
// strings that need quoting or decoding, a nested object. Enough rows that
// the writers work in many runs, some across pages, and the records must
// come out in order, byte for byte as one row at a time gives them. `cells`
// gets each row's texts under the header id, k, t; `ahead`, when given, is
// told of each page.
sdk::RowList ManyPages(std::vector<std::vector<std::string>>* cells,
                       sdk::TableWriteAhead* ahead = nullptr) {
  sdk::RowList rows;
  rows.Observe(ahead);
  int64_t id = 0;
  for (int page = 0; page < 3; ++page) {
    std::string array = "[";
    for (int i = 0; i < 6000; ++i, ++id) {
      const std::string n = std::to_string(id);
      const char* const t[] = {R"("a, b")", R"("x\ny")", "\"plain\""};
      const char* const t_text[] = {"a, b", "x\ny", "plain"};
      const std::string k = id % 4 == 0 ? "" : R"({"z":1,"a":)" + n + "}";
      std::string members[] = {R"("id":)" + n, std::string(R"("t":)") + t[id % 3],
                               k.empty() ? "" : R"("k":)" + k};
      if (id % 7 == 0) std::swap(members[0], members[2]);
      std::string row;
      for (const std::string& m : members) {
        if (m.empty()) continue;
        row += row.empty() ? "{" : ",";
        row += m;
      }
      array += (i > 0 ? "," : "") + row + "}";
      cells->push_back({n, k.empty() ? "" : "map[a:" + n + " z:1]", t_text[id % 3]});
    }
    sdk::DataResult decoded;
    EXPECT_TRUE(sdk::decodeDataResult("{\"rows\":" + array + "]}", &decoded).ok());
    rows.Append(std::move(decoded.Rows));
  }
  return rows;
}

TEST_F(TableWriterTest, CsvOfManyPagesKeepsEveryRowInOrder) {
  std::vector<std::vector<std::string>> cells;
  const sdk::RowList rows = ManyPages(&cells);
  std::string expected = "id,k,t\n";
  for (const auto& row : cells) {
    const std::string t = row[2] == "plain" ? row[2] : "\"" + row[2] + "\"";
    expected += row[0] + "," + row[1] + "," + t + "\n";
  }
  const std::string path = Path("out.csv");
  ASSERT_TRUE(sdk::parseRowsToCSV(rows, path).ok());
  EXPECT_TRUE(ReadFile(path) == expected) << "the file differs from the rows one at a time";
}

// The same rows as a workbook: it must hold what adding each row's texts one
// at a time gives.
TEST_F(TableWriterTest, XlsxOfManyPagesKeepsEveryRowInOrder) {
  std::vector<std::vector<std::string>> cells;
  const sdk::RowList rows = ManyPages(&cells);
  const std::string expected = Path("expected.xlsx");
  {
    std::unique_ptr<xlsx::WorkbookWriter> w;
    ASSERT_TRUE(xlsx::WorkbookWriter::Create(expected, &w).ok());
    ASSERT_TRUE(w->AddRow(1, std::vector<std::string>{"id", "k", "t"}).ok());
    for (size_t r = 0; r < cells.size(); ++r) {
      ASSERT_TRUE(w->AddRow(static_cast<int64_t>(r + 2), cells[r]).ok());
    }
    ASSERT_TRUE(w->Finish().ok());
  }
  const std::string path = Path("out.xlsx");
  ASSERT_TRUE(sdk::parseRowsToXLSX(rows, path).ok());
  const auto content = [](const std::string& file) {
    Package package = ReadPackage(file);
    package.parts.erase("docProps/core.xml");  // the time it was written
    std::string all = package.error;
    for (const auto& [name, part] : package.parts) all += name + "\n" + part + "\n";
    return all;
  };
  EXPECT_TRUE(content(path) == content(expected)) << "the workbook differs from the rows one at a time";
}

// A failed deflate thread fails the workbook with one line; its hidden file
// goes and the previous file keeps its bytes.
TEST_F(TableWriterTest, XlsxFailsWholeWhenADeflateThreadFails) {
  std::vector<std::vector<std::string>> cells;
  const sdk::RowList rows = ManyPages(&cells);
  const std::string path = Path("out.xlsx");
  std::ofstream(path) << "previous workbook";
  base::Thread::FailNextStart(xlsx::Compressor::kThreadName);
  const base::Status s = sdk::parseRowsToXLSX(rows, path);
  base::Thread::FailNextStart(nullptr);
  EXPECT_EQ(s.text(), "File.Save(" + path + "): out of memory");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"out.xlsx"});
  EXPECT_EQ(ReadFile(path), "previous workbook");
}

TEST_F(TableWriterTest, CsvReplacesALongerFileWhole) {
  const std::string path = Path("out.csv");
  std::ofstream(path) << std::string(10000, 'x');
  ASSERT_TRUE(sdk::parseRowsToCSV(Rows(R"([{"a":1}])"), path).ok());
  EXPECT_EQ(ReadFile(path), "a\n1\n");
}

TEST_F(TableWriterTest, CsvFileIsCreatedWithMode0666LessUmask) {
  const mode_t old = ::umask(022);
  const std::string path = Path("out.csv");
  ASSERT_TRUE(sdk::parseRowsToCSV(Rows(R"([{"a":1}])"), path).ok());
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Every failure found before writing leaves an existing file as it was.
TEST_F(TableWriterTest, FailuresBeforeWritingLeaveTheFileAlone) {
  const struct {
    const char* rows;
    const char* name;
    const char* error;
  } cases[] = {
      {"[]", "", "rows is empty"},
      {"[]", "out", "rows is empty"},
      {R"([{"a":1}])", "", "filename is empty"},
      {R"([{"a":1},7])", "out", "json: cannot unmarshal number into a string-keyed object"},
      {R"(["x"])", "out", "json: cannot unmarshal string into a string-keyed object"},
      {R"([{"a":1},[1,2]])", "out", "json: cannot unmarshal array into a string-keyed object"},
      {R"([true])", "out", "json: cannot unmarshal bool into a string-keyed object"},
  };
  for (const auto& c : cases) {
    for (const char* extension : {".csv", ".xlsx"}) {
      const std::string path = *c.name ? Path(std::string(c.name) + extension) : "";
      if (!path.empty()) std::ofstream(path) << "keep";
      const bool csv = std::string(extension) == ".csv";
      const base::Status s = csv ? sdk::parseRowsToCSV(Rows(c.rows), path)
                           : sdk::parseRowsToXLSX(Rows(c.rows), path);
      EXPECT_EQ(s.text(), c.error) << c.rows << extension;
      if (!path.empty()) {
        EXPECT_EQ(ReadFile(path), "keep") << c.rows << extension;
      }
    }
  }
}

TEST_F(TableWriterTest, OpenFailuresNameTheFile) {
  const std::string csv = Path("missing/out.csv");
  EXPECT_EQ(sdk::parseRowsToCSV(Rows(R"([{"a":1}])"), csv).text(),
            "open " + csv + ": no such file or directory");
  const std::string xlsx = Path("missing/out.xlsx");
  EXPECT_EQ(sdk::parseRowsToXLSX(Rows(R"([{"a":1}])"), xlsx).text(),
            "File.Save(" + xlsx + "): open " + xlsx + ": no such file or directory");
  EXPECT_EQ(sdk::parseRowsToCSV(Rows(R"([{"a":1}])"), dir_.path()).text(),
            "open " + dir_.path() + ": is a directory");
}

// A full disk on the last buffer is an error, not a short file reported as success.
TEST_F(TableWriterTest, FullDiskIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(sdk::parseRowsToCSV(Rows(R"([{"a":1}])"), "/dev/full").text(),
            "write /dev/full: no space left on device");
  const base::Status s = sdk::parseRowsToXLSX(Rows(R"([{"a":1}])"), "/dev/full");
  EXPECT_EQ(s.text().rfind("File.Save(/dev/full): File.Write: write /dev/full: no space left on device", 0), 0u)
      << s.text();
}

// Cells read back by a real reader: each value in its own key's column, every
// written row as wide as the header, rows without cells left out.
TEST_F(TableWriterTest, XlsxAlignsCellsUnderTheUnionHeader) {
  const std::string path = Path("out.xlsx");
  ASSERT_TRUE(sdk::parseRowsToXLSX(
                  Rows(R"([{"a":1,"b":2,"c":3},{"a":4,"c":6},null,{"b":"x"},{"a":"x"}])"), path)
                  .ok());
  const std::string listing = RunSystemPython(
      "import openpyxl\n"
      "wb = openpyxl.load_workbook(\"" + path + "\")\n"
      "ws = wb.active\n"
      "print(wb.sheetnames, ws.title)\n"
      "for row in ws.iter_rows():\n"
      "  print(\" \".join(\"%s=%s:%r\" % (c.coordinate, c.data_type, c.value) for c in row))\n");
  EXPECT_EQ(listing,
            "['Sheet1'] Sheet1\n"
            "A1=s:'a' B1=s:'b' C1=s:'c'\n"
            "A2=s:'1' B2=s:'2' C2=s:'3'\n"
            "A3=s:'4' B3=s:'' C3=s:'6'\n"
            "A4=s:'' B4=s:'' C4=s:''\n"
            "A5=s:'' B5=s:'x' C5=s:''\n"
            "A6=s:'x' B6=s:'' C6=s:''\n");
}

TEST_F(TableWriterTest, XlsxWithoutAnyKeyHasNoRows) {
  const std::string path = Path("out.xlsx");
  ASSERT_TRUE(sdk::parseRowsToXLSX(Rows(R"([null,{}])"), path).ok());
  EXPECT_EQ(RunSystemPython("import openpyxl\n"
                      "ws = openpyxl.load_workbook(\"" + path + "\").active\n"
                      "print(ws.title, len(list(ws.iter_rows())))\n"),
            "Sheet1 0\n");
}

TEST_F(TableWriterTest, XlsxRefusesMoreColumnsThanSpreadsheetsOpen) {
  std::string row = "[{";
  for (int i = 0; i <= 16384; ++i) row += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  row += "}]";
  const std::string path = Path("wide.xlsx");
  EXPECT_EQ(sdk::parseRowsToXLSX(Rows(row), path).text(),
            "too many columns for a worksheet: 16385, the limit is 16384");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(TableWriterTest, XlsxRefusesMoreRowsThanSpreadsheetsOpen) {
  sdk::PageRows page;
  page.text = R"({"a":1})";
  page.rows.assign(1048576, sdk::RowSpan{0, static_cast<uint32_t>(page.text.size())});
  page.keys = {"a"};
  sdk::RowList rows;
  rows.Append(std::move(page));
  const std::string path = Path("long.xlsx");
  EXPECT_EQ(sdk::parseRowsToXLSX(rows, path).text(),
            "too many rows for a worksheet: 1048577 (the header included), the limit is 1048576");
  EXPECT_FALSE(fs::exists(path));
}

// The rows of JSON arrays, one a page, the write-ahead (when given) told of
// each page as it is kept.
sdk::RowList PagesOf(const std::vector<std::string>& arrays, sdk::TableWriteAhead* ahead) {
  sdk::RowList rows;
  rows.Observe(ahead);
  for (const std::string& array : arrays) {
    sdk::DataResult page;
    EXPECT_TRUE(sdk::decodeDataResult("{\"rows\":" + array + "}", &page).ok()) << array;
    rows.Append(std::move(page.Rows));
  }
  return rows;
}

// With listed columns, the header is the list: every row's value under its
// name (as decoded, letter case counting), nothing where a row lacks it,
// and keys not listed left out; the same with and without the write-ahead,
// in both formats and both cell modes.
struct ListedCase {
  const char* name;
  std::vector<std::string> columns;
  std::vector<std::string> pages;
  sdk::CellValues cells;
  const char* csv;
  const char* sheet;  // the workbook's cells, row by row, as openpyxl reads them
};

class ListedColumnsTest : public testing::TestWithParam<ListedCase> {};

TEST_P(ListedColumnsTest, HeaderIsTheListAndCellsStandUnderIt) {
  const ListedCase& c = GetParam();
  TempDir dir;
  sdk::OutputOptions options;
  options.Columns = c.columns;
  options.Cells = c.cells;
  std::vector<std::string> workbooks;
  for (const bool early : {false, true}) {
    for (const std::string format : {"csv", "xlsx"}) {
      const std::string path = dir.Path(std::string(early ? "ahead." : "after.") + format);
      std::unique_ptr<sdk::TableWriteAhead> ahead;
      if (early) ahead = sdk::writeTableAhead(format, path, c.cells, file::Compression::kNone, c.columns);
      const sdk::RowList rows = PagesOf(c.pages, ahead.get());
      const base::Status s = format == "csv" ? sdk::parseRowsToCSV(rows, path, ahead.get(), options)
                                             : sdk::parseRowsToXLSX(rows, path, ahead.get(), options);
      ASSERT_TRUE(s.ok()) << s.text();
      if (format == "csv") {
        EXPECT_EQ(ReadFile(path), c.csv) << path;
      } else {
        workbooks.push_back(path);
      }
    }
  }
  const std::string listing = RunSystemPython(
      "import sys, openpyxl\n"
      "for path in sys.argv[1:]:\n"
      "  for row in openpyxl.load_workbook(path).active.iter_rows():\n"
      "    print(\" \".join(\"%s=%r\" % (c.coordinate, c.value) for c in row))\n",
      workbooks);
  EXPECT_EQ(listing, std::string(c.sheet) + c.sheet);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ListedColumnsTest,
    testing::Values(
        ListedCase{"OrderAndSubset",
                   {"c", "a"},
                   {R"([{"a":1,"b":2,"c":3},{"c":6,"a":4}])", R"([{"b":7,"a":"x, y"}])"},
                   sdk::CellValues::kText,
                   "c,a\n3,1\n6,4\n,\"x, y\"\n",
                   "A1='c' B1='a'\nA2='3' B2='1'\nA3='6' B3='4'\nA4='' B4='x, y'\n"},
        ListedCase{"MissingFromSomeRowsAndFromAll",
                   {"id", "gone", "name"},
                   {R"([{"id":1,"name":"x"},{"id":2},null])"},
                   sdk::CellValues::kText,
                   "id,gone,name\n1,,x\n2,,\n,,\n",
                   "A1='id' B1='gone' C1='name'\nA2='1' B2='' C2='x'\nA3='2' B3='' C3=''\n"
                   "A4='' B4='' C4=''\n"},
        ListedCase{"KeysCompareAsDecodedLetterCaseCounting",
                   {"ID", "a\"b"},
                   {R"([{"id":1,"ID":2,"a\u0022b":3},{"\u0049D":4,"A\"B":5}])"},
                   sdk::CellValues::kText,
                   "ID,\"a\"\"b\"\n2,3\n4,\n",
                   "A1='ID' B1='a\"b'\nA2='2' B2='3'\nA3='4' B3=''\n"},
        ListedCase{"OneColumnNoRowHolds",
                   {"z"},
                   {R"([{"a":1},{"b":2}])"},
                   sdk::CellValues::kText,
                   "z\n\"\"\n\"\"\n",
                   "A1='z'\nA2=''\nA3=''\n"},
        ListedCase{"JsonCells",
                   {"s", "n", "e", "o", "gone"},
                   {R"([{"s":"x","n":12345678901234567890,"e":"","o":{"k":[1, ""]},"x":1},)"
                    R"({"s":"","n":null,"e":true}])"},
                   sdk::CellValues::kJson,
                   "s,n,e,o,gone\nx,12345678901234567890,\"\",\"{\"\"k\"\":[1,\"\"\"\"]}\",\n"
                   "\"\",,true,,\n",
                   "A1='s' B1='n' C1='e' D1='o' E1='gone'\n"
                   "A2='x' B2='12345678901234567890' C2='' D2='{\"k\":[1,\"\"]}' E2=None\n"
                   "A3='' B3=None C3=True D3=None E3=None\n"}),
    [](const testing::TestParamInfo<ListedCase>& info) { return std::string(info.param.name); });

// Listed columns that are today's header, in its order, give today's bytes,
// over many pages and runs, with and without the write-ahead.
TEST_F(TableWriterTest, ListingTheUnionHeaderWritesTheSameBytes) {
  for (const sdk::CellValues cells : {sdk::CellValues::kText, sdk::CellValues::kJson}) {
    for (const std::string format : {"csv", "xlsx"}) {
      std::vector<std::string> contents;
      for (const bool listed : {false, true}) {
        for (const bool early : {false, true}) {
          sdk::OutputOptions options;
          options.Cells = cells;
          if (listed) options.Columns = {"id", "k", "t"};
          const std::string path = Path("out." + format);
          std::unique_ptr<sdk::TableWriteAhead> ahead;
          if (early) ahead = sdk::writeTableAhead(format, path, cells, file::Compression::kNone, options.Columns);
          std::vector<std::vector<std::string>> ignored;
          const sdk::RowList rows = ManyPages(&ignored, ahead.get());
          const base::Status s = format == "csv"
                                     ? sdk::parseRowsToCSV(rows, path, ahead.get(), options)
                                     : sdk::parseRowsToXLSX(rows, path, ahead.get(), options);
          ASSERT_TRUE(s.ok()) << s.text();
          if (format == "csv") {
            contents.push_back(ReadFile(path));
          } else {
            contents.push_back(PartsButTime(path));
          }
        }
      }
      for (size_t i = 1; i < contents.size(); ++i) {
        EXPECT_TRUE(contents[i] == contents[0]) << format << " run " << i;
      }
    }
  }
}

}  // namespace

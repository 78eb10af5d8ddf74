// Writing the table while its pages arrive: whatever the pages bring, the
// file holds what writing after the fetch gives (a CSV file byte for byte, a
// workbook part for part), and nothing of the early writing stays behind when
// the write-ahead gives up or the run fails.
#include "sdk/table_write_ahead.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "sdk/api.h"
#include "sdk/csv_table.h"
#include "sdk/parse.h"
#include "sdk/xlsx_table.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/zip_package.h"

namespace {

sdk::PageRows Page(const std::string& array) {
  sdk::DataResult page;
  const base::Status s = sdk::decodeDataResult("{\"rows\":" + array + "}", &page);
  EXPECT_TRUE(s.ok()) << array << ": " << s.text();
  return std::move(page.Rows);
}

// Pages of `rows` rows each, `{"id":N,"t":"..."}`, with `extra` added to
// every row of the last page.
std::vector<std::string> Pages(int pages, int rows, const std::string& extra) {
  std::vector<std::string> out;
  int id = 0;
  for (int p = 0; p < pages; ++p) {
    std::string array = "[";
    for (int r = 0; r < rows; ++r, ++id) {
      if (r > 0) array += ',';
      array += R"({"id":)" + std::to_string(id) + R"(,"t":"a, \"b\"\nc")" +
               (p == pages - 1 ? extra : "") + "}";
    }
    out.push_back(array + "]");
  }
  return out;
}

base::Status Write(const std::string& format, const sdk::RowList& rows, const std::string& path,
                   sdk::TableWriteAhead* ahead) {
  return format == "csv" ? sdk::parseRowsToCSV(rows, path, ahead)
                         : sdk::parseRowsToXLSX(rows, path, ahead);
}

// The file's content: a CSV file's bytes, a workbook's parts but for the time
// it was written.
std::string Content(const std::string& format, const std::string& path) {
  if (format == "csv") return ReadFile(path);
  Package package = ReadPackage(path);
  package.parts.erase("docProps/core.xml");
  std::string all = package.error;
  for (const auto& [name, part] : package.parts) all += name + "\n" + part + "\n";
  return all;
}

// TakeSink of the sink type of `as` ("csv" or "xlsx"): whether a sink was
// handed over.
bool TakeSinkAs(const std::string& as, sdk::TableWriteAhead* ahead, const sdk::Header& header,
                sdk::TableWriteAhead::Written* written) {
  return as == "csv" ? ahead->TakeSink<sdk::CsvTable>(header, written) != nullptr
                     : ahead->TakeSink<sdk::XlsxTable>(header, written) != nullptr;
}

TEST(TableWriteAheadTest, FileHoldsWhatWritingAfterTheFetchGives) {
  const struct {
    const char* name;
    std::vector<std::string> pages;
    int64_t ahead;  // rows written ahead: all of them while the expected header holds
  } cases[] = {
      {"same keys on every page",
       {R"([{"a":1,"b":2}])", R"([{"b":4,"a":3}])", R"([{"a":5,"b":6}])"}, 3},
      {"a later page lacks a key", {R"([{"a":1,"b":2}])", R"([{"b":4}])", R"([null,{}])"}, 4},
      {"a later page brings a key", {R"([{"b":1}])", R"([{"b":2}])", R"([{"a":3,"b":4}])"}, 0},
      {"a key after the end of the header", {R"([{"a":1}])", R"([{"z":2}])"}, 0},
      {"a first page without keys", {R"([null,{}])", R"([{"a":1}])"}, 0},
      {"without any key", {R"([null,{}])", R"([{}])"}, 3},
      {"one page", {R"([{"x":"1,2"}])"}, 1},
      {"many pages written in runs", Pages(6, 4000, ""), 24000},
      {"many pages, a key on the last", Pages(6, 4000, R"(,"new":true)"), 0},
  };
  for (const std::string format : {"csv", "xlsx"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(format + ": " + c.name);
      TempDir dir;
      const std::string expected_path = dir.Path("expected." + format);
      const std::string path = dir.Path("out." + format);
      {
        sdk::RowList plain;
        for (const std::string& page : c.pages) plain.Append(Page(page));
        ASSERT_TRUE(Write(format, plain, expected_path, nullptr).ok());
      }
      sdk::RowList rows;
      const std::unique_ptr<sdk::TableWriteAhead> ahead = sdk::writeTableAhead(format, path);
      rows.Observe(ahead.get());
      for (const std::string& page : c.pages) rows.Append(Page(page));
      EXPECT_EQ(ahead->WaitUntilWritten().rows, c.ahead);
      const base::Status s = Write(format, rows, path, ahead.get());
      ASSERT_TRUE(s.ok()) << s.text();
      EXPECT_TRUE(Content(format, path) == Content(format, expected_path));
      EXPECT_EQ(Listing(dir.path()),
                (std::vector<std::string>{"expected." + format, "out." + format}));
    }
  }
}

// The sink is handed over, with every row it wrote, only to a writer of its
// own format under the expected header; otherwise its hidden file goes.
TEST(TableWriteAheadTest, HandsOverWhatItWroteOnlyUnderTheExpectedHeader) {
  const struct {
    const char* name;
    const char* take_as;  // "": the sink's own format
    std::vector<std::string> keys;
    bool handed;
  } cases[] = {
      {"the expected header", "", {"a", "b"}, true},
      {"a header with another key", "", {"a", "b", "c"}, false},
      {"a header without a key", "", {"a"}, false},
      {"the other format", "other", {"a", "b"}, false},
  };
  for (const std::string format : {"csv", "xlsx"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(format + ": " + c.name);
      TempDir dir;
      sdk::RowList rows;
      const std::unique_ptr<sdk::TableWriteAhead> ahead =
          sdk::writeTableAhead(format, dir.Path("out." + format));
      rows.Observe(ahead.get());
      rows.Append(Page(R"([{"b":1,"a":2},{"a":3}])"));
      rows.Append(Page(R"([{"b":4}])"));
      ASSERT_EQ(ahead->WaitUntilWritten().rows, 3);
      ASSERT_EQ(Listing(dir.path()).size(), 1u);  // the hidden file
      sdk::Header header;
      sdk::BuildHeader(c.keys, &header);
      const std::string as = *c.take_as == '\0' ? format : format == "csv" ? "xlsx" : "csv";
      sdk::TableWriteAhead::Written written;
      EXPECT_EQ(TakeSinkAs(as, ahead.get(), header, &written), c.handed);
      EXPECT_EQ(written.rows, c.handed ? 3 : 0);
      EXPECT_EQ(written.page, c.handed ? 2u : 0u);
      EXPECT_EQ(written.row, 0u);
      // A sink handed over was dropped by the test; either way its file is gone.
      EXPECT_EQ(Listing(dir.path()), std::vector<std::string>());
    }
  }
}

// When the writing thread fails (out of memory, say), the run does not: the
// table is written whole after the fetch, over the previous file.
TEST(TableWriteAheadTest, AFailedWritingThreadLeavesTheTableToTheUsualPath) {
  for (const std::string format : {"csv", "xlsx"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    const std::vector<std::string> pages = Pages(3, 4000, "");
    const std::string expected_path = dir.Path("expected." + format);
    {
      sdk::RowList plain;
      for (const std::string& page : pages) plain.Append(Page(page));
      ASSERT_TRUE(Write(format, plain, expected_path, nullptr).ok());
    }
    const std::string path = dir.Write("out." + format, "previous\n");
    sdk::RowList rows;
    base::Thread::FailNextStart("write-ahead");
    const std::unique_ptr<sdk::TableWriteAhead> ahead = sdk::writeTableAhead(format, path);
    rows.Observe(ahead.get());
    for (const std::string& page : pages) rows.Append(Page(page));
    const base::Status s = Write(format, rows, path, ahead.get());
    base::Thread::FailNextStart(nullptr);
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_TRUE(Content(format, path) == Content(format, expected_path));
    EXPECT_EQ(Listing(dir.path()),
              (std::vector<std::string>{"expected." + format, "out." + format}));
  }
}

TEST(TableWriteAheadTest, NothingIsKeptWhenTheRunFails) {
  const struct {
    const char* name;
    std::vector<std::string> pages;
    const char* error;  // from the table writer; nullptr: the fetch fails instead
  } cases[] = {
      {"the fetch fails", {R"([{"a":1}])", R"([{"a":2}])"}, nullptr},
      {"a row that is not an object", {R"([{"a":1}])", R"([{"a":2},7])"},
       "json: cannot unmarshal number into a string-keyed object"},
      {"a first row that is not an object", {R"(["x",{"a":1}])"},
       "json: cannot unmarshal string into a string-keyed object"},
  };
  for (const std::string format : {"csv", "xlsx"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(format + ": " + c.name);
      TempDir dir;
      const std::string path = dir.Write("out." + format, "previous\n");
      {
        sdk::RowList rows;
        const std::unique_ptr<sdk::TableWriteAhead> ahead = sdk::writeTableAhead(format, path);
        rows.Observe(ahead.get());
        for (const std::string& page : c.pages) rows.Append(Page(page));
        if (c.error != nullptr) {
          const base::Status s = format == "csv" ? sdk::parseRowsToCSV(rows, path, ahead.get())
                                                 : sdk::parseRowsToXLSX(rows, path, ahead.get());
          EXPECT_EQ(s.text(), c.error);
        }
      }
      EXPECT_EQ(ReadFile(path), "previous\n");
      EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out." + format});
    }
  }
}

// A FIFO takes every byte written to it at once: nothing may reach it before
// the fetch is over. Opening one without a reader would fail or block.
TEST(TableWriteAheadTest, NothingIsWrittenAheadWhereTheOutputIsWrittenInPlace) {
  for (const std::string format : {"csv", "xlsx"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    const std::string fifo = dir.Path("out." + format);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    sdk::RowList rows;
    const std::unique_ptr<sdk::TableWriteAhead> ahead = sdk::writeTableAhead(format, fifo);
    rows.Observe(ahead.get());
    rows.Append(Page(R"([{"a":1}])"));
    rows.Append(Page(R"([{"a":2}])"));
    sdk::Header header;
    ASSERT_TRUE(sdk::collectHeader(rows, &header).ok());
    sdk::TableWriteAhead::Written written;
    EXPECT_FALSE(TakeSinkAs(format, ahead.get(), header, &written));
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out." + format});
  }
}

}  // namespace

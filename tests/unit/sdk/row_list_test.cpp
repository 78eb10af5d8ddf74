// Pages beyond the memory budget go to a temporary file and read back the
// same; a failed write to that file ends the table with one line naming its
// directory and leaves nothing behind.
#include "sdk/row_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/spill_file.h"
#include "sdk/api.h"
#include "sdk/parse.h"
#include "sdk/table_write_ahead.h"
#include "support/decoded_page.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/zip_package.h"

namespace {

// `count` pages of `rows` rows of about 100 bytes each; the last page brings a key.
std::vector<std::string> Pages(int count, int rows) {
  std::vector<std::string> pages;
  for (int p = 0, id = 0; p < count; ++p) {
    std::string array = "[";
    for (int r = 0; r < rows; ++r, ++id) {
      if (r > 0) array += ',';
      array += R"({"id":)" + std::to_string(id) + R"(,"t":"text \"quoted\", of row )" +
               std::to_string(id) + R"( padded to a hundred bytes or so ........")" +
               (p == count - 1 && r == 0 ? R"(,"late":true)" : "") + "}";
    }
    pages.push_back(array + "]");
  }
  return pages;
}

// The rows of the list, each as its text.
std::vector<std::string> RowTexts(const sdk::RowList& list) {
  std::vector<std::string> rows;
  for (const sdk::KeptPage& page : list.pages()) {
    for (const sdk::RowSpan& span : page.rows) {
      rows.emplace_back(page.text.substr(span.offset, span.length));
    }
  }
  return rows;
}

// Fails the `fail_at`-th write (from 1) with `err`; writes before it go
// through, `short_by` bytes short each.
class FaultyWrites final : public file::SystemFileCalls {
 public:
  FaultyWrites(int fail_at, int err, size_t short_by = 0)
      : fail_at_(fail_at), err_(err), short_by_(short_by) {}
  ssize_t PWriteV(int fd, const iovec* pieces, int count, off_t offset) override {
    if (++calls_ == fail_at_) {
      errno = err_;
      return -1;
    }
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
    if (short_by_ == 0 || total <= short_by_) return ::pwritev(fd, pieces, count, offset);
    // Only the first piece's bytes, at most total - short_by of them.
    const iovec first{pieces[0].iov_base, std::min(pieces[0].iov_len, total - short_by_)};
    return ::pwritev(fd, &first, 1, offset);
  }
  int calls() const { return calls_; }

 private:
  int fail_at_, err_;
  size_t short_by_;
  int calls_ = 0;
};

// Whatever the budget, the list holds the same rows, the pages beyond the
// budget on disk, and the table written from it is the same.
TEST(RowListSpill, PagesBeyondTheBudgetReadBackTheSame) {
  const std::vector<std::string> pages = Pages(6, 40);  // about 4 KiB each
  struct Case {
    const char* name;
    size_t budget;
    size_t in_memory;  // pages kept in memory
    size_t short_by;   // every write comes back this much short
  };
  const Case cases[] = {
      {"no budget", SIZE_MAX, 6, 0},
      {"two pages in memory", 10000, 2, 0},
      {"every page on disk", 0, 0, 0},
      {"short writes", 0, 0, 1000},
  };
  std::string expected_csv;
  std::vector<std::string> expected_rows;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FaultyWrites writes(0, 0, c.short_by);
    sdk::RowList list;
    list.SpillBeyond(c.budget, dir.path() + "/out.csv", &writes);
    for (const std::string& page : pages) list.Append(DecodedPage(page));
    ASSERT_TRUE(list.status().ok()) << list.status().text();
    EXPECT_EQ(list.size(), 240);
    size_t in_memory = 0;
    for (const sdk::KeptPage& page : list.pages()) in_memory += page.on_disk ? 0 : 1;
    EXPECT_EQ(in_memory, c.in_memory);
    // The file has no name: the directory holds only the output.
    const std::string out = dir.path() + "/out.csv";
    ASSERT_TRUE(sdk::parseRowsToCSV(list, out).ok());
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.csv"});
    if (expected_csv.empty()) {
      expected_csv = ReadFile(out);
      expected_rows = RowTexts(list);
      continue;
    }
    EXPECT_EQ(ReadFile(out), expected_csv);
    EXPECT_EQ(RowTexts(list), expected_rows);  // released pages stay readable
  }
}

// The write-ahead writes pages kept on disk, and gives up on the late key as
// usual; either way the file is the one written after the fetch, in both
// formats (a workbook's shared strings copy the texts of a spilled page).
TEST(RowListSpill, WriteAheadWritesPagesOnDisk) {
  for (const std::string format : {"csv", "xlsx"}) {
    const auto write = [&](const sdk::RowList& list, const std::string& out,
                           sdk::TableWriteAhead* ahead) {
      return format == "csv" ? sdk::parseRowsToCSV(list, out, ahead)
                             : sdk::parseRowsToXLSX(list, out, ahead);
    };
    // The file's bytes; a workbook's sheet and shared strings.
    const auto table = [&](const std::string& out) {
      if (format == "csv") return ReadFile(out);
      Package package = ReadPackage(out);
      return package.error + package.parts["xl/worksheets/sheet1.xml"] +
             package.parts["xl/sharedStrings.xml"];
    };
    for (const bool late_key : {false, true}) {
      SCOPED_TRACE(format + (late_key ? ", a key on the last page" : ", one header"));
      std::vector<std::string> pages = Pages(5, 40);
      if (!late_key) pages.pop_back();
      TempDir dir;
      const std::string out = dir.path() + "/out." + format;
      std::string expected;
      {
        sdk::RowList list;
        for (const std::string& page : pages) list.Append(DecodedPage(page));
        ASSERT_TRUE(write(list, out, nullptr).ok());
        expected = table(out);
      }
      sdk::RowList list;
      list.SpillBeyond(5000, out);
      const std::unique_ptr<sdk::TableWriteAhead> ahead = sdk::writeTableAhead(format, out);
      list.Observe(ahead.get());
      for (const std::string& page : pages) list.Append(DecodedPage(page));
      ahead->WaitUntilWritten();
      ASSERT_TRUE(write(list, out, ahead.get()).ok());
      EXPECT_EQ(table(out), expected);
    }
  }
}

// A failed write to the spill file, at the first spilled page or a later one,
// ends the table with one line naming the directory; the pages after it are
// dropped and nothing stays in the directory.
TEST(RowListSpill, AFailedWriteIsReportedOnceWithTheDirectory) {
  struct Case {
    const char* name;
    int fail_at;
    int err;
    const char* reason;
  };
  const Case cases[] = {
      {"disk full at once", 1, ENOSPC, "no space left on device"},
      {"disk full later", 3, ENOSPC, "no space left on device"},
      {"an I/O error", 2, EIO, "input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FaultyWrites writes(c.fail_at, c.err);
    sdk::RowList list;
    list.SpillBeyond(0, dir.path() + "/out.csv", &writes);
    for (const std::string& page : Pages(6, 10)) list.Append(DecodedPage(page));
    EXPECT_EQ(writes.calls(), c.fail_at);
    EXPECT_EQ(list.status().text(),
              "spill pages to " + std::filesystem::canonical(dir.path()).string() + ": " + c.reason);
    EXPECT_EQ(list.pages().size(), static_cast<size_t>(c.fail_at - 1));
    EXPECT_TRUE(Listing(dir.path()).empty());
  }
}

// Beside a regular output or a new name, in its directory; for a FIFO, a device, or a
// directory that is not there, in $TMPDIR, or /tmp.
TEST(SpillFile, GoesBesideTheOutputOrToTheTemporaryDirectory) {
  TempDir dir, temp;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  dir.Write("old.csv", "a\n");
  const std::string real = std::filesystem::canonical(dir.path());
  const char* saved = std::getenv("TMPDIR");
  const std::string saved_value = saved != nullptr ? saved : "";
  setenv("TMPDIR", temp.path().c_str(), 1);
  EXPECT_EQ(spill::DirectoryFor(dir.path() + "/old.csv"), real);
  EXPECT_EQ(spill::DirectoryFor(dir.path() + "/new.csv"), dir.path());
  EXPECT_EQ(spill::DirectoryFor("new.csv"), ".");
  EXPECT_EQ(spill::DirectoryFor(fifo), temp.path());
  EXPECT_EQ(spill::DirectoryFor("/dev/null"), temp.path());  // a device
  EXPECT_EQ(spill::DirectoryFor(""), temp.path());
  std::unique_ptr<spill::SpillFile> file;
  ASSERT_TRUE(spill::SpillFile::Create(dir.path() + "/gone/out.csv", &file::SystemCalls(), &file).ok());
  EXPECT_EQ(file->directory(), std::filesystem::canonical(temp.path()).string());
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(spill::TempDirectory(), "/tmp");
  unsetenv("TMPDIR");
  EXPECT_EQ(spill::TempDirectory(), "/tmp");
  // A $TMPDIR that is not there either is the error.
  setenv("TMPDIR", (temp.path() + "/gone").c_str(), 1);
  EXPECT_EQ(spill::SpillFile::Create(dir.path() + "/gone/out.csv", &file::SystemCalls(), &file).text(),
            "spill pages to " + temp.path() + "/gone: no such file or directory");
  if (saved != nullptr) {
    setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

// Where the file system has no O_TMPFILE, the file is named for a moment
// only: nothing stays in the directory, and what is appended reads back.
TEST(SpillFile, NamedThenUnlinkedLeavesNothing) {
  for (const auto making : {spill::SpillFile::Making::kUnnamed,
                            spill::SpillFile::Making::kNamedThenUnlinked}) {
    TempDir dir;
    std::unique_ptr<spill::SpillFile> file;
    ASSERT_TRUE(spill::SpillFile::Create(dir.Path("out.csv"), &file::SystemCalls(), &file, making).ok());
    EXPECT_TRUE(Listing(dir.path()).empty());
    const std::string big(3 << 20, 'x');  // past a page and across the pieces' padding
    const std::string_view pieces[] = {"abc", big, "", "tail"};
    std::string_view placed[4];
    ASSERT_TRUE(file->Append(pieces, placed).ok());
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(placed[i], pieces[i]);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(placed[i].data()) % spill::SpillFile::kAlign, 0u);
    }
    spill::SpillFile::Release(placed[1]);
    EXPECT_EQ(placed[1], big);
    EXPECT_EQ(file->size(), 8 + big.size() + 8u);
  }
}

}  // namespace

// The workbook writer, checked through real readers: openpyxl for what a
// spreadsheet sees, minizip's unzip for the package and its raw XML.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "platform/xlsx_compressor.h"
#include "platform/xlsx_shared_strings.h"
#include "platform/unicode.h"
#include "platform/xlsx.h"
#include "platform/xlsx_row_batch.h"
#include "platform/xlsx_text.h"
#include "support/files.h"
#include "support/python.h"
#include "support/repeat.h"
#include "support/temp_dir.h"
#include "support/zip_package.h"

namespace {

struct Row {
  int64_t number;
  std::vector<std::string> cells;
};

struct Cell {
  std::string ref;  // A1
  std::string value;
  bool operator==(const Cell&) const = default;
};

void PrintTo(const Cell& c, std::ostream* os) { *os << c.ref << "=" << testing::PrintToString(c.value); }

// What openpyxl reads from one file: the sheet names, the active sheet and,
// in order, every cell that the file holds.
struct Readback {
  std::string sheets;
  std::string active;
  std::vector<Cell> cells;
  std::string types;  // each cell's data type, in order
};

// For each file: "sheets NAMES", "active TITLE", a line "REF TYPE LEN:VALUE"
// per cell (LEN -1 for None; VALUE as UTF-8), then "end".
constexpr const char* kReadScript = R"(
import sys, openpyxl
out = sys.stdout.buffer
for path in sys.argv[1:]:
    wb = openpyxl.load_workbook(path)
    out.write(("sheets " + ",".join(wb.sheetnames) + "\n").encode())
    out.write(("active " + wb.active.title + "\n").encode())
    for _, c in sorted(wb.active._cells.items()):
        v = b"" if c.value is None else str(c.value).encode()
        n = -1 if c.value is None else len(v)
        out.write(("%s %s %d:" % (c.coordinate, c.data_type, n)).encode() + v + b"\n")
    out.write(b"end\n")
)";

// Reads `paths` in one run of the interpreter, which takes a while to start.
// On failure returns no readbacks and sets `*error`.
std::vector<Readback> ReadWithOpenpyxl(const std::vector<std::string>& paths, std::string* error) {
  int status = 0;
  const std::string out = RunSystemPython(kReadScript, paths, &status);
  if (status != 0) {
    *error = "openpyxl failed: " + out;
    return {};
  }

  std::vector<Readback> files;
  size_t at = 0;
  auto until = [&](char stop) {
    const size_t end = out.find(stop, at);
    std::string field = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    return field;
  };
  while (at < out.size()) {
    Readback& r = files.emplace_back();
    r.sheets = until('\n').substr(7);
    r.active = until('\n').substr(7);
    while (at < out.size() && out.compare(at, 4, "end\n") != 0) {
      Cell c;
      c.ref = until(' ');
      r.types += until(' ');
      const long n = std::stol(until(':'));
      c.value = n < 0 ? "<None>" : out.substr(at, static_cast<size_t>(n));
      at += static_cast<size_t>(std::max(n, 0L)) + 1;  // the value and the line's end
      r.cells.push_back(c);
    }
    at += 4;
  }
  return files;
}

std::string Sst(const Package& p) { return p.parts.at("xl/sharedStrings.xml"); }
std::string Sheet(const Package& p) { return p.parts.at("xl/worksheets/sheet1.xml"); }

class XlsxTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.Path(name); }

  // Writes `rows` to a new workbook; returns the first failure's text, or "".
  static std::string Write(const std::string& path, const std::vector<Row>& rows) {
    std::unique_ptr<xlsx::WorkbookWriter> writer;
    base::Status s = xlsx::WorkbookWriter::Create(path, &writer);
    for (const Row& row : rows) {
      if (s.ok()) s = writer->AddRow(row.number, row.cells);
    }
    if (s.ok()) s = writer->Finish();
    return s.text();
  }

  TempDir dir_;
};

TEST(XlsxColumnNameTest, SpellsColumnsInBase26WithoutZero) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "A"}, {25, "Z"}, {26, "AA"}, {51, "AZ"}, {52, "BA"},
      {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"},
  };
  for (const auto& [index, name] : cases) {
    std::string out = "x";
    xlsx::AppendColumnName(index, &out);
    EXPECT_EQ(out, std::string("x") + name) << index;
  }
}

// The index of `text` in `table`, which adds it when new, as the workbook
// writer does.
uint32_t FindOrAdd(xlsx::SharedStrings* table, std::string_view text, bool borrowed) {
  const xlsx::SharedStrings::Place place = table->Find(text);
  return place.found ? place.index : table->Add(place, text, borrowed);
}

// The table grows many times and spans several chunks of texts; each text,
// of any length, keeps its first index, copies do not depend on the caller's
// buffer and borrowed texts are kept as views.
TEST(XlsxSharedStringsTest, KeepsEveryTextAndIndexWhileGrowing) {
  std::vector<std::string> texts = {"", "a", "A", std::string(65534, 'q'), std::string(65535, 'q'),
                                    std::string(70000, 'q') + "r"};
  for (int i = 0; i < 300000; ++i) {
    texts.push_back("text " + std::to_string(i) + (i % 3 ? "" : std::string(40, 'x')));
  }
  xlsx::SharedStrings table;
  std::string buffer;
  size_t wrong = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const bool borrowed = i % 2 == 0;
    buffer = texts[i];
    wrong += FindOrAdd(&table, borrowed ? std::string_view(texts[i]) : buffer, borrowed) != i;
    wrong += FindOrAdd(&table, texts[i / 2], false) != i / 2;  // an earlier one, found again
  }
  buffer.assign(64, 'z');
  ASSERT_EQ(table.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    wrong += FindOrAdd(&table, texts[i], false) != i;
    wrong += table[i] != texts[i];
    if (i % 2 == 0) wrong += table[i].data() != texts[i].data();
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(table.size(), texts.size());
}

// The hash reads eight bytes at a time and checks them for printable ASCII
// on the way: a byte outside 0x20 to 0x7F is caught at every place in a word
// and in the tail, and the hash is the one the table uses.
TEST(XlsxSharedStringsTest, HashTellsPrintableAscii) {
  const unsigned char bytes[] = {0x00, 0x09, 0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xC3, 0xFF};
  const auto printable = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80;
    });
  };
  size_t wrong = 0;
  for (size_t length = 0; length <= 19; ++length) {
    for (size_t at = 0; at < std::max<size_t>(length, 1); ++at) {
      for (const unsigned char b : bytes) {
        // Around the byte under test, printable bytes from either end of the
        // range, so that borrows from below 0x20 would show.
        std::string text(length, ' ');
        for (size_t i = 0; i < length; ++i) text[i] = i % 2 ? '\x7F' : ' ';
        if (length > 0) text[at] = static_cast<char>(b);
        bool ascii = false;
        const uint32_t hash = xlsx::SharedStrings::Hash(text, &ascii);
        wrong += ascii != printable(text);
        wrong += hash != xlsx::SharedStrings::Hash(text);
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// The plain test scans many bytes at a time: a byte that needs an escape or
// xml:space is caught at every place in and across a block, and a text
// called plain is written unchanged.
TEST(XlsxPlainTextTest, CatchesEveryByteThatNeedsMoreThanCopying) {
  for (const char piece : {'&', '<', '>', '_', '\t', '\n', '\r', ' '}) {
    for (size_t at = 0; at < 41; ++at) {
      std::string text(41, 'a');
      text[at] = piece;
      const bool plain = piece == ' ' && at != 0 && at != 40;
      EXPECT_EQ(xlsx::IsPlainXmlText(text), plain) << testing::PrintToString(text);
      if (plain) {
        std::string content;
        xlsx::AppendXmlText(text, &content);
        EXPECT_EQ(content, text);
        EXPECT_FALSE(xlsx::NeedsSpacePreserved(text));
      }
    }
  }
  EXPECT_TRUE(xlsx::IsPlainXmlText(""));
  EXPECT_TRUE(xlsx::IsPlainXmlText("\xE5\x90\x8C\xE6\xAD\xA5 caf\xC3\xA9 \xF0\x9F\x98\x80!"));
}

// The straightforward form of SanitizeText: every character decoded and
// kept or replaced on its own.
std::string SanitizedByDecoding(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::DecodeUtf8(text.substr(i));
    const bool kept = d.valid && (d.code >= 0x20 ? d.code != 0xFFFE && d.code != 0xFFFF
                                                 : d.code == '\t' || d.code == '\n' ||
                                                       d.code == '\r');
    if (kept) {
      out.append(text.substr(i, d.length));
    } else {
      unicode::AppendUtf8(unicode::kReplacement, &out);
    }
    i += d.length;
  }
  return out;
}

// Texts are passed many bytes at a time: what must be replaced lands at every
// place in and across a block.
TEST(XlsxSanitizeTest, AgreesWithDecodingEachCharacter) {
  const std::string pieces[] = {
      "\x01", "\t", "\n", "\r", "\x1F", "\x7F", "\xC3\xA9", "\xC3", "\xFF", "\xC0\x80",
      "\xED\xA0\x80", "\xEF\xBF\xBD", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xE5\xBC\xA0",
      "\xF0\x9F\x98\x80", "\xF4\x90\x80\x80", "\xEF\xBF",
  };
  // Around each piece, ASCII or three-byte characters, so that the piece
  // and the characters around it fall at every place in and across the
  // sixteen-byte blocks that are checked at once.
  for (const std::string filler : {"a", "\xE5\xBC\xA0", "\xEF\xBC\x8C"}) {
    for (const std::string& piece : pieces) {
      for (size_t before = 0; before <= 20; ++before) {
        for (const size_t after : {0u, 1u, 17u}) {
          std::string text;
          for (size_t k = 0; k < before; ++k) text += filler;
          text += piece;
          for (size_t k = 0; k < after; ++k) text += filler;
          std::string scratch;
          const std::string expected = SanitizedByDecoding(text);
          EXPECT_EQ(xlsx::SanitizeText(text, &scratch), expected) << testing::PrintToString(text);
          EXPECT_EQ(xlsx::IsSanitized(text), expected == text)
              << testing::PrintToString(text);
        }
      }
    }
  }
}

// Each case writes rows and reads the cells back as a spreadsheet does.
struct ReadbackCase {
  const char* name;
  std::vector<Row> rows;
  std::vector<Cell> cells;
};

const std::string kLong = Repeat("abc\xC3\xA9", 10000);  // 40000 characters

// 28 cells, A1 to AB1, and how they read back.
std::pair<std::vector<std::string>, std::vector<Cell>> WideRow() {
  std::vector<std::string> names;
  for (char c = 'A'; c <= 'Z'; ++c) names.push_back(std::string(1, c));
  names.push_back("AA");
  names.push_back("AB");
  std::pair<std::vector<std::string>, std::vector<Cell>> row;
  for (const std::string& name : names) {
    row.first.push_back("v" + name);
    row.second.push_back({name + "1", "v" + name});
  }
  return row;
}

TEST_F(XlsxTest, TextsReadBackUnchangedOrWithReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const ReadbackCase cases[] = {
      {"header and a number as text",
       {{1, {"id", "name"}}, {2, {"2.0231205e+07", "Smith, John"}}},
       {{"A1", "id"}, {"B1", "name"}, {"A2", "2.0231205e+07"}, {"B2", "Smith, John"}}},
      {"controls XML cannot carry",
       {{1, {"a\x01" "b", std::string("n\0l", 3), "\x1F\x0B\x0C", "\x7F"}}},
       {{"A1", "a" + fffd + "b"}, {"B1", "n" + fffd + "l"}, {"C1", fffd + fffd + fffd},
        {"D1", "\x7F"}}},
      {"invalid UTF-8 and noncharacters",
       {{1, {"x\xFFy", "\xE4\xB8", "\xED\xA0\x80", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xC0\xAF"}}},
       {{"A1", "x" + fffd + "y"}, {"B1", fffd + fffd}, {"C1", fffd + fffd + fffd},
        {"D1", fffd + fffd}, {"E1", fffd + fffd}}},
      {"white space at the ends and line breaks",
       {{1, {"  lead", "trail  ", "a\nb", "\tx\t", "a\r\nb\rc", " "}}},
       {{"A1", "  lead"}, {"B1", "trail  "}, {"C1", "a\nb"}, {"D1", "\tx\t"},
        {"E1", "a\r\nb\rc"}, {"F1", " "}}},
      {"markup characters",
       {{1, {"<&>\"'", "a]]>b", "&amp;"}}},
       {{"A1", "<&>\"'"}, {"B1", "a]]>b"}, {"C1", "&amp;"}}},
      {"text that looks like an application escape",
       {{1, {"_x0041_", "_x00e9_z", "_x004_", "_x", "_X0041_", "_X00E9_z"}}},
       {{"A1", "_x0041_"}, {"B1", "_x00e9_z"}, {"C1", "_x004_"}, {"D1", "_x"},
        {"E1", "_X0041_"}, {"F1", "_X00E9_z"}}},
      {"characters beyond ASCII",
       {{1, {"\xE5\x90\x8C\xE6\xAD\xA5", "\xF0\x9F\x98\x80 smile", "caf\xC3\xA9"}}},
       {{"A1", "\xE5\x90\x8C\xE6\xAD\xA5"}, {"B1", "\xF0\x9F\x98\x80 smile"},
        {"C1", "caf\xC3\xA9"}}},
      {"a cell longer than 32767 characters", {{1, {kLong}}}, {{"A1", kLong}}},
      {"row gaps, rows without cells and the last row",
       {{1, {}}, {2, {}}, {3, {"x"}}, {7, {"y", "z"}}, {8, {}}, {1048576, {"last"}}},
       {{"A3", "x"}, {"A7", "y"}, {"B7", "z"}, {"A1048576", "last"}}},
      {"columns past Z", {{1, WideRow().first}}, WideRow().second},
      {"no rows at all", {}, {}},
  };
  std::vector<std::string> paths;
  for (const ReadbackCase& c : cases) {
    paths.push_back(Path("readback" + std::to_string(paths.size()) + ".xlsx"));
    ASSERT_EQ(Write(paths.back(), c.rows), "") << c.name;
  }
  std::string error;
  const std::vector<Readback> files = ReadWithOpenpyxl(paths, &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(files.size(), std::size(cases));
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(files[i].sheets, "Sheet1");
    EXPECT_EQ(files[i].active, "Sheet1");
    EXPECT_EQ(files[i].cells, cases[i].cells);
    EXPECT_EQ(files[i].types, std::string(cases[i].cells.size(), 's'));
  }
}

TEST_F(XlsxTest, PackageHoldsEveryPartWithGoodCrcs) {
  const std::string path = Path("parts.xlsx");
  ASSERT_EQ(Write(path, {{1, {"a"}}}), "");
  const Package p = ReadPackage(path);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.order, (std::vector<std::string>{
                         "[Content_Types].xml", "_rels/.rels", "docProps/app.xml",
                         "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                         "docProps/core.xml", "xl/worksheets/sheet1.xml",
                         "xl/sharedStrings.xml"}));
  EXPECT_NE(p.parts.at("docProps/app.xml").find("<Application>gatesync</Application>"),
            std::string::npos);
  EXPECT_NE(Sheet(p).find("<sheetView tabSelected=\"1\""), std::string::npos);
}

TEST_F(XlsxTest, EqualTextsShareOneEntry) {
  const std::string path = Path("shared.xlsx");
  // "a\x01" is stored as "a\uFFFD", so the two are one text, met in either order.
  ASSERT_EQ(Write(path, {{1, {"h", ""}}, {2, {"x", "a\x01"}}, {3, {"x", "a\xEF\xBF\xBD"}},
                         {4, {"", "h"}}, {5, {"a\x01", "x"}}}),
            "");
  const Package p = ReadPackage(path);
  ASSERT_EQ(p.error, "");
  EXPECT_NE(Sst(p).find("count=\"10\" uniqueCount=\"4\">"
                        "<si><t>h</t></si><si><t></t></si><si><t>x</t></si>"
                        "<si><t>a\xEF\xBF\xBD</t></si></sst>"),
            std::string::npos)
      << Sst(p);
  // The shared-string index of every cell, row by row, whatever else the
  // cell elements carry.
  std::vector<std::string> rows;
  const std::string sheet = Sheet(p);
  for (size_t at = sheet.find("<row "); at != std::string::npos; at = sheet.find("<row ", at + 1)) {
    const size_t end = sheet.find("</row>", at);
    std::string indices;
    for (size_t v = sheet.find("<v>", at); v < end; v = sheet.find("<v>", v + 1)) {
      if (!indices.empty()) indices += ' ';
      indices += sheet.substr(v + 3, sheet.find("</v>", v) - v - 3);
    }
    rows.push_back(indices);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"0 1", "2 3", "2 3", "1 0", "3 2"}));
}

// A JSON string cell is decoded by the workbook, which keeps the token: its
// text must be shared with equal texts however they come (decoded, plain,
// repaired, in either order), and the token too large to keep is copied.
TEST_F(XlsxTest, JsonStringCellsShareTheirDecodedText) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string big(70000, 'b');
  // Tokens and texts that outlive the writer.
  const std::string quote = R"("a\"b")", quote_text = "a\"b";
  const std::string line = R"("line\none")";
  const std::string control = R"("c\u0001")", control_text = "c" + fffd;
  const std::string bad = "\"bad \xFF\\n\"", bad_text = "bad " + fffd + "\n";
  const std::string big_token = "\"" + big + "\\t\"", big_text = big + "\t";
  struct TestCell {
    std::string_view text;
    bool token;  // a JSON string token, else a borrowed text
  };
  const std::vector<std::vector<TestCell>> rows = {
      {{quote, true}, {quote_text, false}},          // decoded first, then plain
      {{line, true}, {line, true}},                  // the same token twice
      {{control_text, false}, {control, true}},      // repaired, plain first
      {{bad, true}, {bad_text, false}},              // bad UTF-8 in the token
      {{big_token, true}, {big_text, false}},        // too large to keep a view of
      {{line, true}, {quote, true}},
  };
  const std::string path = Path("json.xlsx");
  std::unique_ptr<xlsx::WorkbookWriter> writer;
  ASSERT_TRUE(xlsx::WorkbookWriter::Create(path, &writer).ok());
  xlsx::RowBatch batch;
  for (size_t r = 0; r < rows.size(); ++r) {
    batch.BeginRow(static_cast<int64_t>(r + 1));
    for (const TestCell& cell : rows[r]) {
      if (cell.token) {
        batch.AddJsonString(cell.text);
      } else {
        batch.AddText(cell.text, true);
      }
    }
  }
  ASSERT_TRUE(writer->AddRows(batch).ok());
  ASSERT_TRUE(writer->Finish().ok());
  const Package p = ReadPackage(path);
  ASSERT_EQ(p.error, "");
  const std::string keep = "<si><t xml:space=\"preserve\">";
  EXPECT_NE(Sst(p).find("count=\"12\" uniqueCount=\"5\"><si><t>a\"b</t></si>" + keep +
                        "line\none</t></si><si><t>c" + fffd + "</t></si>" + keep + "bad " + fffd +
                        "\n</t></si>" + keep + big + "\t</t></si></sst>"),
            std::string::npos)
      << Sst(p).substr(0, 400);
  std::vector<std::string> indices;
  const std::string sheet = Sheet(p);
  for (size_t v = sheet.find("<v>"); v != std::string::npos; v = sheet.find("<v>", v + 1)) {
    indices.push_back(sheet.substr(v + 3, sheet.find("</v>", v) - v - 3));
  }
  EXPECT_EQ(indices, (std::vector<std::string>{"0", "0", "1", "1", "2", "2", "3", "3", "4", "4",
                                               "1", "0"}));
}

// Rows filled into batches (on any thread) are written as the same texts
// added as plain rows: every kind of cell a batch holds, whatever rows each
// batch carries, whether a header row comes before them and whether the
// borrowed texts stay (a page in memory) or not (a spilled one).
TEST_F(XlsxTest, BatchedRowsWriteWhatPlainRowsWrite) {
  const std::string big(70000, 'b');
  // What outlives the writers: plain texts, JSON string tokens and texts to copy.
  std::string plain = "plain", shared = "shared", bad = "bad \xFF\x01";
  std::string token = R"("a\"b\n")", big_token = "\"" + big + "\\t\"";
  // A batch borrowed from a spilled page: its bytes are overwritten once the
  // batch is added, as a released page of the spill file may be read wrong or
  // not at all, and put back for the next batch.
  std::vector<std::string*> lent = {&plain, &shared, &bad, &token, &big_token};
  std::vector<std::string> originals;
  for (const std::string* text : lent) originals.push_back(*text);
  const auto scribble = [&](bool on) {
    for (size_t i = 0; i < lent.size(); ++i) {
      if (on) {
        std::fill(lent[i]->begin(), lent[i]->end(), '#');
      } else {
        std::copy(originals[i].begin(), originals[i].end(), lent[i]->begin());
      }
    }
  };
  // One kind of cell: how a batch takes it, and its text for AddRow.
  struct Kind {
    std::function<void(xlsx::RowBatch*)> add;
    std::string text;
  };
  const Kind kinds[] = {
      {[&](xlsx::RowBatch* b) { b->AddText(plain, true); }, plain},
      {[&](xlsx::RowBatch* b) { b->AddText(std::string("copied") + "!", false); }, "copied!"},
      {[&](xlsx::RowBatch* b) { b->AddJsonString(token); }, "a\"b\n"},
      {[&](xlsx::RowBatch* b) { b->AddJsonString(big_token); }, big + "\t"},
      {[&](xlsx::RowBatch* b) { b->AddText(bad, true); }, bad},
      {[&](xlsx::RowBatch* b) { b->AddText(shared, true); }, shared},
      // Rendered to the borrowed text itself, or to a different text.
      {[&](xlsx::RowBatch* b) { b->AddRendered(shared, [](std::string* out) { *out += "shared"; }); },
       shared},
      {[&](xlsx::RowBatch* b) { b->AddRendered(plain, [](std::string* out) { *out += "map[a:1]"; }); },
       "map[a:1]"},
      {[&](xlsx::RowBatch* b) { b->AddText("", true); }, ""},
      {[&](xlsx::RowBatch* b) { b->AddText(std::string_view(), true); }, ""},
  };
  constexpr size_t kKinds = std::size(kinds);
  // Rows 1, 3, 4, ... (a gap after the first), of one to five cells; row 6
  // has none and is left out.
  struct TestRow {
    int64_t number;
    std::vector<size_t> kinds;
  };
  std::vector<TestRow> rows;
  for (size_t r = 0; r < 12; ++r) {
    TestRow row{r == 0 ? 1 : static_cast<int64_t>(r + 2), {}};
    const size_t cells = row.number == 6 ? 0 : 1 + (r * 7) % 5;
    for (size_t c = 0; c < cells; ++c) row.kinds.push_back((r * 5 + c * 3) % kKinds);
    rows.push_back(row);
  }
  const auto add_plain = [&](xlsx::WorkbookWriter* w, const TestRow& row) {
    std::vector<std::string> cells;
    for (const size_t k : row.kinds) cells.push_back(kinds[k].text);
    return w->AddRow(row.number, cells);
  };
  const auto parts = [&](const std::string& path) {
    const Package p = ReadPackage(path);
    return p.error + Sheet(p) + "\n" + Sst(p);
  };

  const std::string reference = Path("plain.xlsx");
  {
    std::unique_ptr<xlsx::WorkbookWriter> w;
    ASSERT_TRUE(xlsx::WorkbookWriter::Create(reference, &w).ok());
    for (const TestRow& row : rows) ASSERT_TRUE(add_plain(w.get(), row).ok());
    ASSERT_TRUE(w->Finish().ok());
  }
  const struct {
    const char* name;
    size_t plain_rows;  // added with AddRow first, as a header row is
    size_t batch_rows;  // then batches of this many rows
    bool on_disk;       // the batches' borrowed texts are gone once added
  } cases[] = {
      {"one batch", 0, 100, false},
      {"a batch per row", 0, 1, false},
      {"plain rows, then batches", 2, 3, false},
      {"batches from spilled pages", 2, 3, true},
      {"one batch from a spilled page", 0, 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("batched.xlsx");
    std::unique_ptr<xlsx::WorkbookWriter> w;
    ASSERT_TRUE(xlsx::WorkbookWriter::Create(path, &w).ok());
    for (size_t r = 0; r < c.plain_rows; ++r) ASSERT_TRUE(add_plain(w.get(), rows[r]).ok());
    xlsx::RowBatch batch;
    for (size_t r = c.plain_rows; r < rows.size(); r += c.batch_rows) {
      scribble(false);
      batch.Clear();
      batch.SetBorrowedOnDisk(c.on_disk);
      for (size_t i = r; i < std::min(rows.size(), r + c.batch_rows); ++i) {
        batch.BeginRow(rows[i].number);
        for (const size_t k : rows[i].kinds) kinds[k].add(&batch);
      }
      ASSERT_TRUE(w->AddRows(batch).ok());
      scribble(c.on_disk);
    }
    ASSERT_TRUE(w->Finish().ok());
    scribble(false);
    EXPECT_TRUE(parts(path) == parts(reference)) << parts(path).substr(0, 600);
  }
}

// Cells of their own value: numbers as written, booleans, and cells left
// out, which move the next cell one column on; a row of none is left out.
// Only the shared-string cells count in the table's count.
TEST_F(XlsxTest, NumberBooleanAndMissingCells) {
  const std::string path = Path("typed.xlsx");
  std::unique_ptr<xlsx::WorkbookWriter> w;
  ASSERT_TRUE(xlsx::WorkbookWriter::Create(path, &w).ok());
  ASSERT_TRUE(w->AddRow(1, std::vector<std::string>{"n", "b", "t", "e"}).ok());
  const std::string long_zero = "0." + std::string(300, '0') + "1";
  xlsx::RowBatch batch;
  batch.BeginRow(2);
  for (const char* n : {"20231212", "1.50", "-0"}) batch.AddNumber(n);
  batch.AddBool(true);
  batch.BeginRow(3);
  batch.AddNone();
  batch.AddBool(false);
  batch.AddText("x", true);
  batch.AddNumber("1E+3");
  batch.BeginRow(4);
  batch.AddNone();
  batch.AddNone();
  batch.BeginRow(5);
  batch.AddNumber(long_zero);  // longer than a cell put together on the stack
  ASSERT_TRUE(w->AddRows(batch).ok());
  ASSERT_TRUE(w->Finish().ok());

  const Package p = ReadPackage(path);
  ASSERT_EQ(p.error, "");
  const std::string sheet = Sheet(p);
  const size_t rows = sheet.find("<row r=\"2\">");
  ASSERT_NE(rows, std::string::npos);
  EXPECT_EQ(sheet.substr(rows),
            "<row r=\"2\"><c r=\"A2\"><v>20231212</v></c><c r=\"B2\"><v>1.50</v></c>"
            "<c r=\"C2\"><v>-0</v></c><c r=\"D2\" t=\"b\"><v>1</v></c></row>"
            "<row r=\"3\"><c r=\"B3\" t=\"b\"><v>0</v></c><c r=\"C3\" t=\"s\"><v>4</v></c>"
            "<c r=\"D3\"><v>1E+3</v></c></row>"
            "<row r=\"5\"><c r=\"A5\"><v>" + long_zero + "</v></c></row></sheetData></worksheet>");
  EXPECT_NE(Sst(p).find("count=\"5\" uniqueCount=\"5\""), std::string::npos) << Sst(p);

  std::string error;
  const std::vector<Readback> back = ReadWithOpenpyxl({path}, &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].types, "ssssnnnbbsnn");
  EXPECT_EQ(back[0].cells[4], (Cell{"A2", "20231212"}));
  EXPECT_EQ(back[0].cells[5], (Cell{"B2", "1.5"}));
  EXPECT_EQ(back[0].cells[7], (Cell{"D2", "True"}));
  EXPECT_EQ(back[0].cells[8], (Cell{"B3", "False"}));
  EXPECT_EQ(back[0].cells[10], (Cell{"D3", "1000.0"}));
}

TEST_F(XlsxTest, RawXmlMarksSpaceAndEscapes) {
  const std::string path = Path("raw.xlsx");
  ASSERT_EQ(Write(path, {{1, {"plain", " a", "b\n", "c\td", "<&>\"", "_x0041_", "e\rf",
                              "_X0041_", "_X004G_"}}}),
            "");
  const Package p = ReadPackage(path);
  ASSERT_EQ(p.error, "");
  EXPECT_NE(Sst(p).find("<si><t>plain</t></si>"
                        "<si><t xml:space=\"preserve\"> a</t></si>"
                        "<si><t xml:space=\"preserve\">b\n</t></si>"
                        "<si><t xml:space=\"preserve\">c\td</t></si>"
                        "<si><t>&lt;&amp;&gt;\"</t></si>"
                        "<si><t>_x005F_x0041_</t></si>"
                        "<si><t xml:space=\"preserve\">e&#xD;f</t></si>"
                        "<si><t>_x005F_X0041_</t></si>"
                        "<si><t>_X004G_</t></si>"),
            std::string::npos)
      << Sst(p);
}

// A large table through the compressor thread, counted on the way out. How
// the time grows with the rows is for `make bench` to show (its last run has
// 1,000,000 rows): a time limit here would only measure the machine.
TEST_F(XlsxTest, ManyRowsAreWrittenWhole) {
  const std::string path = Path("large.xlsx");
  constexpr int kRows = 100000;
  std::unique_ptr<xlsx::WorkbookWriter> writer;
  ASSERT_TRUE(xlsx::WorkbookWriter::Create(path, &writer).ok());
  std::vector<std::string> cells(5);
  for (int r = 1; r <= kRows; ++r) {
    cells[0] = std::to_string(r);
    cells[1] = "name " + std::to_string(r % 1000);
    cells[2] = r % 2 ? "yes" : "no";
    cells[3] = "2023-12-05";
    cells[4] = "";
    ASSERT_TRUE(writer->AddRow(r, cells).ok());
  }
  ASSERT_TRUE(writer->Finish().ok());

  const Package p = ReadPackage(path);
  ASSERT_EQ(p.error, "");
  EXPECT_NE(Sst(p).find("count=\"500000\" uniqueCount=\"101004\""), std::string::npos);
  EXPECT_NE(Sheet(p).find("<row r=\"100000\"><c r=\"A100000\" t=\"s\"><v>"), std::string::npos);
  EXPECT_NE(Sheet(p).find("<c r=\"E100000\" t=\"s\"><v>4</v></c></row>"), std::string::npos);
}

// Every cell names its place: several readers (gnumeric's among them) drop
// cells that do not. Column letters run A…Z, AA…AZ, BA… up to XFD.
TEST_F(XlsxTest, EveryCellCarriesItsReference) {
  const std::string path = Path("refs.xlsx");
  std::unique_ptr<xlsx::WorkbookWriter> writer;
  ASSERT_TRUE(xlsx::WorkbookWriter::Create(path, &writer).ok());
  std::vector<std::string> wide(xlsx::kMaxColumns, "x");
  ASSERT_TRUE(writer->AddRow(1, std::vector<std::string>{"a", "b"}).ok());
  ASSERT_TRUE(writer->AddRow(7, wide).ok());
  ASSERT_TRUE(writer->AddRow(1048576, std::vector<std::string>{"z"}).ok());
  ASSERT_TRUE(writer->Finish().ok());
  const Package p = ReadPackage(path);
  ASSERT_EQ(p.error, "");
  const std::string sheet = Sheet(p);
  for (const char* cell : {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\">",
                           "<row r=\"7\"><c r=\"A7\" t=\"s\">", "<c r=\"Z7\" t=\"s\">",
                           "<c r=\"Z7\" t=\"s\"><v>2</v></c><c r=\"AA7\" t=\"s\">",
                           "<c r=\"AZ7\" t=\"s\"><v>2</v></c><c r=\"BA7\" t=\"s\">",
                           "<c r=\"ZZ7\" t=\"s\"><v>2</v></c><c r=\"AAA7\" t=\"s\">",
                           "<c r=\"XFD7\" t=\"s\"><v>2</v></c></row>",
                           "<row r=\"1048576\"><c r=\"A1048576\" t=\"s\"><v>3</v></c></row>"}) {
    EXPECT_NE(sheet.find(cell), std::string::npos) << cell;
  }
}

// Batches deflated by any number of threads, the caller among them, make one
// entry that inflates to the batches in order and passes its CRC check; an
// entry without batches is empty.
TEST_F(XlsxTest, CompressorKeepsBatchesInOrderWhateverThreadDeflatesThem) {
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    const std::string path = Path("pool" + std::to_string(threads) + ".zip");
    std::unique_ptr<xlsx::ZipPackage> zip;
    ASSERT_TRUE(xlsx::ZipPackage::Create(path, 0, &zip).ok());
    std::string all;
    {
      xlsx::Compressor compressor(zip.get(), threads);
      ASSERT_TRUE(compressor.BeginEntry("rows.xml").ok());
      for (int b = 0; b < 40; ++b) {
        std::string batch;
        for (int i = 0; i < 2000 + b * 97; ++i) batch += "<r n=\"" + std::to_string(b * 9973 + i) + "\"/>";
        all += batch;
        ASSERT_TRUE(compressor.Submit(&batch).ok());
        EXPECT_TRUE(batch.empty());
      }
      ASSERT_TRUE(compressor.EndEntry().ok());
      ASSERT_TRUE(compressor.BeginEntry("empty.xml").ok());
      ASSERT_TRUE(compressor.EndEntry().ok());
    }
    ASSERT_TRUE(zip->Close().ok());
    const Package p = ReadPackage(path);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.order, (std::vector<std::string>{"rows.xml", "empty.xml"}));
    EXPECT_TRUE(p.parts.at("rows.xml") == all) << "the inflated entry differs";
    EXPECT_EQ(p.parts.at("empty.xml"), "");
  }
}

// A deflate thread that fails (here as it starts, out of memory) fails the
// compressor: Finish returns its error, and so does every later call, with
// any number of threads beside it.
TEST_F(XlsxTest, CompressorReturnsTheFailureOfADeflateThread) {
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    std::unique_ptr<xlsx::ZipPackage> zip;
    ASSERT_TRUE(xlsx::ZipPackage::Create(Path("failed.zip"), 0, &zip).ok());
    base::Thread::FailNextStart(xlsx::Compressor::kThreadName);
    xlsx::Compressor compressor(zip.get(), threads);
    base::Thread::FailNextStart(nullptr);
    ASSERT_TRUE(compressor.BeginEntry("rows.xml").ok());
    for (int b = 0; b < 20; ++b) {
      std::string batch(100000, static_cast<char>('a' + b));
      if (!compressor.Submit(&batch).ok()) break;
    }
    (void)compressor.EndEntry();
    EXPECT_EQ(compressor.Finish().text(), "out of memory");
    std::string batch = "more";
    EXPECT_EQ(compressor.Submit(&batch).text(), "out of memory");
    EXPECT_EQ(compressor.EndEntry().text(), "out of memory");
  }
}

TEST_F(XlsxTest, FailuresToOpenOrWriteNameTheFile) {
  std::unique_ptr<xlsx::WorkbookWriter> writer;
  EXPECT_EQ(xlsx::WorkbookWriter::Create("/missing/dir/x.xlsx", &writer).text(),
            "open /missing/dir/x.xlsx: no such file or directory");
  EXPECT_EQ(xlsx::WorkbookWriter::Create(dir_.path(), &writer).text(),
            "open " + dir_.path() + ": is a directory");
  // The fixed parts are written at once, so a full device fails Create.
  EXPECT_EQ(Write("/dev/full", {{1, {"a"}}}),
            "File.Write: write /dev/full: no space left on device");
  EXPECT_EQ(writer, nullptr);
}

// Runs `body` in a child process whose files may not grow past `limit` bytes
// and returns what it prints.
template <typename Body>
std::string RunWithFileSizeLimit(rlim_t limit, Body body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    signal(SIGXFSZ, SIG_IGN);  // writes past the limit then fail with EFBIG
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    const std::string out = body();
    if (write(fds[1], out.data(), out.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[1024];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

TEST_F(XlsxTest, WriteFailureMidwayIsKeptAndReturnedByLaterCalls) {
  const std::string path = Path("limited.xlsx");
  const std::string out = RunWithFileSizeLimit(100000, [&] {
    std::unique_ptr<xlsx::WorkbookWriter> writer;
    base::Status s = xlsx::WorkbookWriter::Create(path, &writer);
    if (!s.ok()) return "Create: " + s.text();
    std::vector<std::string> cells(3);
    int64_t row = 1;
    for (; s.ok() && row <= 200000; ++row) {
      for (size_t i = 0; i < cells.size(); ++i) cells[i] = std::to_string(row * 3 + i);
      s = writer->AddRow(row, cells);
    }
    if (s.ok()) return std::string("no failure");
    const base::Status again = writer->AddRow(row + 1, cells);
    const base::Status finished = writer->Finish();
    return s.text() + "|" + again.text() + "|" + finished.text();
  });
  const std::string failure = "File.Write: write " + path + ": file too large";
  EXPECT_EQ(out, failure + "|" + failure + "|" + failure);
}

TEST_F(XlsxTest, RowsOutOfOrderOrTooWideAreRefused) {
  struct Case {
    const char* name;
    std::vector<Row> accepted;
    Row refused;
    std::string error;
  };
  const Case cases[] = {
      {"row 0", {}, {0, {"a"}}, "xlsx: row 0 is outside 1 to 1048576"},
      {"negative row", {}, {-1, {"a"}}, "xlsx: row -1 is outside 1 to 1048576"},
      {"past the last row", {}, {1048577, {"a"}}, "xlsx: row 1048577 is outside 1 to 1048576"},
      {"repeated row", {{2, {"a"}}}, {2, {"b"}}, "xlsx: row 2 does not follow row 2"},
      {"repeated empty row", {{2, {}}}, {2, {"b"}}, "xlsx: row 2 does not follow row 2"},
      {"going back", {{5, {"a"}}}, {4, {"b"}}, "xlsx: row 4 does not follow row 5"},
      {"too many cells", {}, {1, std::vector<std::string>(16385)},
       "xlsx: row 1 has 16385 cells, more than 16384"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<xlsx::WorkbookWriter> writer;
    ASSERT_TRUE(xlsx::WorkbookWriter::Create(Path("order.xlsx"), &writer).ok());
    for (const Row& row : c.accepted) ASSERT_TRUE(writer->AddRow(row.number, row.cells).ok());
    EXPECT_EQ(writer->AddRow(c.refused.number, c.refused.cells).text(), c.error);
    EXPECT_EQ(writer->Finish().text(), c.error);  // the failure sticks

    // The same rows in one batch: the refused row fails the batch.
    ASSERT_TRUE(xlsx::WorkbookWriter::Create(Path("order.xlsx"), &writer).ok());
    xlsx::RowBatch batch;
    std::vector<Row> all = c.accepted;
    all.push_back(c.refused);
    for (const Row& r : all) {
      batch.BeginRow(r.number);
      for (const std::string& cell : r.cells) batch.AddText(cell, false);
    }
    EXPECT_EQ(writer->AddRows(batch).text(), c.error);
    EXPECT_EQ(writer->Finish().text(), c.error);
  }
}

TEST_F(XlsxTest, CallsAfterFinishAreRefused) {
  std::unique_ptr<xlsx::WorkbookWriter> writer;
  ASSERT_TRUE(xlsx::WorkbookWriter::Create(Path("done.xlsx"), &writer).ok());
  ASSERT_TRUE(writer->Finish().ok());
  EXPECT_EQ(writer->AddRow(1, std::vector<std::string>{"a"}).text(), "xlsx: row added after Finish");
  EXPECT_EQ(writer->Finish().text(), "xlsx: Finish called twice");
}

// An abandoned workbook leaves the previous file as it was and nothing beside
// it. In the sanitizer build (-DGATESYNC_SANITIZE=ON, one leg of .ci/run)
// LeakSanitizer also checks, as this test's process ends, that nothing leaks.
TEST_F(XlsxTest, AbandonedWorkbookIsReleased) {
  std::ofstream(Path("abandoned.xlsx")) << "old";
  std::unique_ptr<xlsx::WorkbookWriter> writer;
  ASSERT_TRUE(xlsx::WorkbookWriter::Create(Path("abandoned.xlsx"), &writer).ok());
  ASSERT_TRUE(writer->AddRow(1, std::vector<std::string>{"a", "b"}).ok());
  writer.reset();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"abandoned.xlsx"});
  EXPECT_EQ(ReadFile(Path("abandoned.xlsx")), "old");
}

}  // namespace

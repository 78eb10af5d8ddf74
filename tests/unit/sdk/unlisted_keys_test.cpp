// Keys that the listed columns lack: a note for each of the first twenty,
// at the row that first holds it, or the end of the table at that row; the
// row list runs the check on each page before keeping it.
#include "sdk/unlisted_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/row_list.h"
#include "support/decoded_page.h"

namespace {

// A row of `count` keys k0, k1 …, besides "id".
std::string ManyKeys(int count) {
  std::string row = R"({"id":1)";
  for (int k = 0; k < count; ++k) row += ",\"k" + std::to_string(k) + "\":" + std::to_string(k);
  return row + "}";
}

std::string Notes(int from, int to, int row) {
  std::string notes;
  for (int k = from; k < to; ++k) {
    notes += "gatesync: key \"k" + std::to_string(k) + "\" (first in row " + std::to_string(row) +
             ") is not in columns; left out\n";
  }
  return notes;
}

struct UnlistedCase {
  const char* name;
  std::vector<std::string> pages;
  bool fail;
  std::string error;      // empty: every page is kept
  size_t kept;            // pages the list keeps
  std::string stderr_;    // the notes, then Finish's line
};

class UnlistedKeysTest : public testing::TestWithParam<UnlistedCase> {};

TEST_P(UnlistedKeysTest, NotesOrEndsAtTheFirstRowHoldingTheKey) {
  const UnlistedCase& c = GetParam();
  const std::vector<std::string> columns = {"id", "name"};
  sdk::UnlistedKeys unlisted(columns, c.fail);
  sdk::RowList rows;
  rows.CheckKeys(&unlisted);
  testing::internal::CaptureStderr();
  for (const std::string& page : c.pages) rows.Append(DecodedPage(page));
  if (rows.status().ok()) unlisted.Finish();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rows.status().text(), c.error);
  EXPECT_EQ(rows.pages().size(), c.kept);
  EXPECT_EQ(err, c.stderr_);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, UnlistedKeysTest,
    testing::Values(
        UnlistedCase{"ListedOnly",
                     {R"([{"id":1,"name":"a"},{"id":2},null])", R"([{"name":"b"}])"},
                     true, "", 2, ""},
        // Keys compare as decoded, letter case counting.
        UnlistedCase{"DecodedKeysMatch", {R"([{"\u0069d":1,"na\u006De":"a"}])"}, true, "", 1, ""},
        UnlistedCase{"FailsAtTheFirstPage",
                     {R"([{"id":1},{"id":2,"ID":3}])", R"([{"id":4}])"}, true,
                     R"(row 2 has key "ID", which is not in columns)", 0, ""},
        UnlistedCase{"FailsAtALaterPage",
                     {R"([{"id":1},{"id":2}])", R"([{"id":3},{"id":4,"nickname":"x"}])",
                      R"([{"id":5}])"},
                     true, R"(row 4 has key "nickname", which is not in columns)", 1, ""},
        UnlistedCase{"QuotesTheKey", {R"([{"id":1,"a\"b\n":2}])"}, true,
                     R"(row 1 has key "a\"b\n", which is not in columns)", 0, ""},
        // Each key once, at its first row, in the order the rows bring them.
        UnlistedCase{"IgnoredWithANoteEach",
                     {R"([{"id":1},{"id":2,"b":1},{"a":1,"b":2}])", R"([{"a":3,"c":4}])"}, false,
                     "", 2,
                     "gatesync: key \"b\" (first in row 2) is not in columns; left out\n"
                     "gatesync: key \"a\" (first in row 3) is not in columns; left out\n"
                     "gatesync: key \"c\" (first in row 4) is not in columns; left out\n"},
        UnlistedCase{"TwentyNotes", {"[" + ManyKeys(20) + "]"}, false, "", 1, Notes(0, 20, 1)},
        UnlistedCase{"TwentyNotesThenTheCount",
                     {"[" + ManyKeys(21) + "]", "[{\"id\":2}," + ManyKeys(25) + "]"}, false, "",
                     2, Notes(0, 20, 1) + "gatesync: and 5 more keys not in columns\n"}),
    [](const testing::TestParamInfo<UnlistedCase>& info) { return std::string(info.param.name); });

}  // namespace

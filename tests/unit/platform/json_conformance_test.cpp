// Runs the reader over the public JSON parsing test suite: y_ files must be
// accepted, n_ files rejected, and each i_ file gets the outcome this reader
// defines for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/json.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

// UTF-8 form of U+FFFD. It must stay above kStringCases, whose entries are built from it:
// namespace-scope objects in one source file are initialized in the order they are defined.
const std::string kFFFD = "\xEF\xBF\xBD";

// The root directory is a macro that has to be defined when compiling.
fs::path SuiteDir() {
  return fs::path(GATESYNC_CONFORMANCE_DIR) / "json-test-suite" / "test_parsing";
}

// The names of the suite's files that start with `prefix`, sorted.
std::vector<std::string> FilesStartingWith(const std::string& prefix) {
  std::vector<std::string> names;
  // This form of directory_iterator throws when the directory cannot be opened, which is why the
  // fixture checks for it before any test body runs.
  for (const fs::directory_entry& entry : fs::directory_iterator(SuiteDir())) {
    const std::string name = entry.path().filename().string();
    // Searching from position 0 matches at the very start or not at all, so a prefix in the middle
    // of a name does not count.
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  // Directory order is unspecified; sorting keeps the order of failure messages the same from run
  // to run.
  std::sort(names.begin(), names.end());
  return names;
}

// The single element of a one-element array text.
std::string_view OnlyElement(std::string_view text) {
  // The result is a view, so callers keep the file's text in a named variable while they use it.
  // An empty array gives an empty view, and elements after the first are not looked at.
  json::ElementReader reader(json::TrimJsonSpace(text));
  if (!reader.Next()) return {};
  return reader.value();
}

class JsonConformance : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so a missing suite gives one clear
  // message per test.
  void SetUp() override {
    ASSERT_TRUE(fs::is_directory(SuiteDir())) << "missing test suite at " << SuiteDir();
  }
};

TEST_F(JsonConformance, AcceptsEveryYFile) {
  const std::vector<std::string> names = FilesStartingWith("y_");
  // Without this check an empty list would let the loop below pass without testing anything.
  EXPECT_FALSE(names.empty());
  for (const std::string& name : names) {
    const base::Status st = json::Validate(ReadFile(SuiteDir() / name));
    EXPECT_TRUE(st.ok()) << name << ": " << st.text();
  }
}

TEST_F(JsonConformance, RejectsEveryNFile) {
  const std::vector<std::string> names = FilesStartingWith("n_");
  // As for the y_ files, an empty list must not count as success.
  EXPECT_FALSE(names.empty());
  for (const std::string& name : names) {
    EXPECT_FALSE(json::Validate(ReadFile(SuiteDir() / name)).ok()) << name;
  }
}

// Numbers beyond the double range are grammatical; too large ones do not fit
// a double, too small ones become zero, huge integers are not int64.
struct NumberCase {
  std::string file;
  // `fits` is the result expected from ParseDouble; `zero` is compared only when that is true.
  // Underflow counts as fitting, with the value zero.
  bool fits;
  bool zero;
};
const NumberCase kNumberCases[] = {
    {"i_number_double_huge_neg_exp.json", true, true},
    {"i_number_huge_exp.json", false, false},
    {"i_number_neg_int_huge_exp.json", false, false},
    {"i_number_pos_double_huge_exp.json", false, false},
    {"i_number_real_neg_overflow.json", false, false},
    {"i_number_real_pos_overflow.json", false, false},
    {"i_number_real_underflow.json", true, true},
    {"i_number_too_big_neg_int.json", true, false},
    {"i_number_too_big_pos_int.json", true, false},
    {"i_number_very_big_negative_int.json", true, false},
};

// Invalid UTF-8 and unpaired surrogate escapes are accepted and decode with
// U+FFFD.
struct StringCase {
  std::string file;
  std::string decoded;
};
// Each unpaired surrogate escape and each byte outside a valid sequence yields its own U+FFFD. An
// encoded surrogate of three bytes therefore gives three of them, not one.
const StringCase kStringCases[] = {
    {"i_string_1st_surrogate_but_2nd_missing.json", kFFFD},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", kFFFD + "\xE1\x88\xB4"},
    {"i_string_UTF-8_invalid_sequence.json", "\xE6\x97\xA5\xD1\x88" + kFFFD},
    {"i_string_UTF8_surrogate_U+D800.json", kFFFD + kFFFD + kFFFD},
    {"i_string_incomplete_surrogate_and_escape_valid.json", kFFFD + "\n"},
    {"i_string_incomplete_surrogate_pair.json", kFFFD + "a"},
    {"i_string_incomplete_surrogates_escape_valid.json", kFFFD + kFFFD + "\n"},
    {"i_string_invalid_lonely_surrogate.json", kFFFD},
    {"i_string_invalid_surrogate.json", kFFFD + "abc"},
    {"i_string_invalid_utf-8.json", kFFFD},
    {"i_string_inverted_surrogates_U+1D11E.json", kFFFD + kFFFD},
    {"i_string_iso_latin_1.json", kFFFD},
    {"i_string_lone_second_surrogate.json", kFFFD},
    {"i_string_lone_utf8_continuation_byte.json", kFFFD},
    {"i_string_not_in_unicode_range.json", kFFFD + kFFFD + kFFFD + kFFFD},
    {"i_string_overlong_sequence_2_bytes.json", kFFFD + kFFFD},
    {"i_string_overlong_sequence_6_bytes.json", kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
    {"i_string_overlong_sequence_6_bytes_null.json",
     kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
    {"i_string_truncated-utf-8.json", kFFFD + kFFFD},
};

// The remaining files: accepted or rejected as a whole.
struct WholeCase {
  std::string file;
  bool valid;
};
const WholeCase kWholeCases[] = {
    {"i_object_key_lone_2nd_surrogate.json", true},  // key checked below
    {"i_string_UTF-16LE_with_BOM.json", false},
    {"i_string_utf16BE_no_BOM.json", false},
    {"i_string_utf16LE_no_BOM.json", false},
    {"i_structure_500_nested_arrays.json", true},
    {"i_structure_UTF-8_BOM_empty_object.json", false},
};

TEST_F(JsonConformance, ImplementationDefinedNumbers) {
  for (const NumberCase& c : kNumberCases) {
    const std::string text = ReadFile(SuiteDir() / c.file);
    ASSERT_TRUE(json::Validate(text).ok()) << c.file;
    const std::string_view number = OnlyElement(text);
    ASSERT_EQ(json::KindOf(number), json::Kind::kNumber) << c.file;
    // A nonzero start value exposes a parser that reports success without storing anything: the
    // underflow cases expect zero and would find 77.
    double value = 77;
    EXPECT_EQ(json::ParseDouble(number, &value), c.fits) << c.file;
    if (c.fits) {
      EXPECT_EQ(value == 0, c.zero) << c.file << " gave " << value;
    }
    int64_t ignored;
    // Each of these literals has to fail as int64, whether or not it fits a double.
    EXPECT_FALSE(json::ParseInt64(number, &ignored)) << c.file;
  }
}

TEST_F(JsonConformance, ImplementationDefinedStrings) {
  for (const StringCase& c : kStringCases) {
    const std::string text = ReadFile(SuiteDir() / c.file);
    ASSERT_TRUE(json::Validate(text).ok()) << c.file;
    EXPECT_EQ(json::DecodeString(OnlyElement(text)), c.decoded) << c.file;
  }
}

TEST_F(JsonConformance, ImplementationDefinedWholeTexts) {
  for (const WholeCase& c : kWholeCases) {
    EXPECT_EQ(json::Validate(ReadFile(SuiteDir() / c.file)).ok(), c.valid) << c.file;
  }
  // Accepting the text is not enough for this file: its key must also decode to U+FFFD, while the
  // value comes back as raw text.
  const std::string text = ReadFile(SuiteDir() / "i_object_key_lone_2nd_surrogate.json");
  json::MemberReader reader(json::TrimJsonSpace(text));
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(reader.key(), kFFFD);
  EXPECT_EQ(reader.value(), "0");
}

TEST_F(JsonConformance, EveryIFileHasAnOutcome) {
  std::set<std::string> listed;
  for (const NumberCase& c : kNumberCases) listed.insert(c.file);
  for (const StringCase& c : kStringCases) listed.insert(c.file);
  for (const WholeCase& c : kWholeCases) listed.insert(c.file);
  const std::vector<std::string> names = FilesStartingWith("i_");
  // Comparing sets catches both directions: a suite file with no expected outcome, and a listed
  // name that the suite does not have. A name entered in two tables would merge into one and go
  // unnoticed.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), listed);
}

}  // namespace

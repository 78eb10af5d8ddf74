// Decoding of configuration files: which texts load and what each key sets.
#include <gtest/gtest.h>

#include "g/config.h"

namespace {

struct Loaded {
  base::Status status;
  g::GlobalConfig config;
};

// Decodes into a fresh config each time, so a field the text does not set shows its default and no
// case sees values left by another.
Loaded Decode(std::string_view text) {
  Loaded l;
  l.status = g::decodeConfig(text, &l.config);
  return l;
}

TEST(ConfigDecodeTest, AcceptedFilesSetTheirFields) {
  Loaded l = Decode(R"({
    "oauth2_config": {"client_id": "id", "client_secret": "s\u00e9", "base_url": "https://gw",
                      "scopes": ["a", "b"], "timeout": 30, "debug": true},
    "api_config": {"api_path": "/x?y=1", "page_size": 500, "batch_size": -3,
                   "UpdatedAtField": "updated"},
    "output_file": "out.xlsx"})");
  ASSERT_TRUE(l.status.ok()) << l.status.text();
  const auto& c = l.config;
  EXPECT_EQ(c.OAuth2Config.ClientId, "id");
  EXPECT_EQ(c.OAuth2Config.ClientSecret, "sé");
  EXPECT_EQ(c.OAuth2Config.BaseUrl, "https://gw");
  EXPECT_EQ(c.OAuth2Config.Scopes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.OAuth2Config.Timeout, 30);
  EXPECT_TRUE(c.OAuth2Config.Debug);
  EXPECT_EQ(c.APIConfig.APIPath, "/x?y=1");
  EXPECT_EQ(c.APIConfig.PageSize, 500);
  EXPECT_EQ(c.APIConfig.BatchSize, -3);
  EXPECT_EQ(c.APIConfig.UpdatedAtField, "updated");
  EXPECT_EQ(c.OutputFile, "out.xlsx");
}

// Only letter case may differ. "client-id" and "updated_at_field" differ from the real keys in
// punctuation, so they are unknown and their "no" must not reach a field. Unknown keys, whatever
// value they hold, do not stop the file from loading.
TEST(ConfigDecodeTest, KeysBindExactThenIgnoringCase) {
  Loaded l = Decode(R"({"OAUTH2_CONFIG": {"Client_ID": "a", "DEBUG": true, "client-id": "no"},
                        "api_config": {"updatedatfield": "u", "updated_at_field": "no",
                                       "params": {"k": "v"}, "foo": [1, {}]},
                        "Output_File": "o", "params": 1})");
  ASSERT_TRUE(l.status.ok()) << l.status.text();
  EXPECT_EQ(l.config.OAuth2Config.ClientId, "a");
  EXPECT_TRUE(l.config.OAuth2Config.Debug);
  EXPECT_EQ(l.config.APIConfig.UpdatedAtField, "u");
  EXPECT_EQ(l.config.OutputFile, "o");
  // The params object in api_config is accepted but does not fill this member.
  EXPECT_TRUE(l.config.APIConfig.params.empty());
}

// A repeated object is decoded into the same record, so client_id and timeout from the first one
// survive the second. Lists are replaced, not appended to: scopes ends as "z" alone, not "x", "y",
// "z".
TEST(ConfigDecodeTest, LaterMembersWinAndRepeatedObjectsMerge) {
  Loaded l = Decode(R"({"oauth2_config": {"client_id": "a", "scopes": ["x", "y"], "timeout": 5},
                        "oauth2_config": {"client_secret": "b", "scopes": ["z"]},
                        "output_file": "first", "output_file": "second"})");
  ASSERT_TRUE(l.status.ok()) << l.status.text();
  EXPECT_EQ(l.config.OAuth2Config.ClientId, "a");
  EXPECT_EQ(l.config.OAuth2Config.ClientSecret, "b");
  EXPECT_EQ(l.config.OAuth2Config.Scopes, std::vector<std::string>{"z"});
  EXPECT_EQ(l.config.OAuth2Config.Timeout, 5);
  EXPECT_EQ(l.config.OutputFile, "second");
}

// The first object sets values that differ from the defaults, so a null that reset a field would
// show. Scalars and strings ignore null and keep what they had; the scopes list is the exception
// and is emptied.
TEST(ConfigDecodeTest, NullLeavesFieldsAndEmptiesScopes) {
  Loaded l = Decode(R"({"oauth2_config": {"client_id": "a", "timeout": 7, "debug": true,
                                          "scopes": ["x"]},
                        "oauth2_config": {"client_id": null, "timeout": null, "debug": null,
                                          "scopes": null},
                        "api_config": null, "output_file": null})");
  ASSERT_TRUE(l.status.ok()) << l.status.text();
  EXPECT_EQ(l.config.OAuth2Config.ClientId, "a");
  EXPECT_EQ(l.config.OAuth2Config.Timeout, 7);
  EXPECT_TRUE(l.config.OAuth2Config.Debug);
  EXPECT_TRUE(l.config.OAuth2Config.Scopes.empty());
}

TEST(ConfigDecodeTest, StringsAreRepaired) {
  Loaded l = Decode("{\"output_file\": \"a\\ud800b\xff.csv\"}");
  ASSERT_TRUE(l.status.ok()) << l.status.text();
  EXPECT_EQ(l.config.OutputFile, "a\uFFFDb\uFFFD.csv");
}

// A top-level null loads like an empty object, and white space around the value is allowed.
TEST(ConfigDecodeTest, TopLevelEmptyAndNullLoad) {
  for (const char* text : {"{}", "null", " {} "}) {
    Loaded l = Decode(text);
    EXPECT_TRUE(l.status.ok()) << text << ": " << l.status.text();
    EXPECT_TRUE(l.config.OutputFile.empty());
  }
}

// Type faults name the record type, the path of keys and the wanted type. An integer must be
// written as one: 500.0 and 2e3 are whole numbers and still refused. 9223372036854775808 is one
// more than an int64 can hold.
TEST(ConfigDecodeTest, RejectedFilesNameTheFault) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"output_file\": \"x\"", "unexpected end of JSON input"},
      {"\xEF\xBB\xBF{}", nullptr},  // a byte-order mark is not JSON
      {R"({"output_file": "x",})", nullptr},
      {R"({"a": 1} // note)", nullptr},
      {"[]", "json: cannot unmarshal array into value of type GlobalConfig"},
      {"5", "json: cannot unmarshal number 5 into value of type GlobalConfig"},
      {R"({"oauth2_config": {"timeout": "30"}})",
       "json: cannot unmarshal string into OAuth2Config.oauth2_config.timeout of type int64"},
      {R"({"api_config": {"page_size": 500.0}})",
       "json: cannot unmarshal number 500.0 into APIConfig.api_config.page_size of type int64"},
      {R"({"api_config": {"page_size": 2e3}})",
       "json: cannot unmarshal number 2e3 into APIConfig.api_config.page_size of type int64"},
      {R"({"api_config": {"batch_size": 1e40}})",
       "json: cannot unmarshal number 1e40 into APIConfig.api_config.batch_size of type int64"},
      {R"({"api_config": {"page_size": 9223372036854775808}})",
       "json: cannot unmarshal number 9223372036854775808 into "
       "APIConfig.api_config.page_size of type int64"},
      {R"({"oauth2_config": {"debug": "true"}})",
       "json: cannot unmarshal string into OAuth2Config.oauth2_config.debug of type bool"},
      {R"({"oauth2_config": {"scopes": "a"}})",
       "json: cannot unmarshal string into OAuth2Config.oauth2_config.scopes of type list of "
       "strings"},
      {R"({"oauth2_config": {"scopes": ["a", 1]}})",
       "json: cannot unmarshal number 1 into OAuth2Config.oauth2_config.scopes of type string"},
      {R"({"oauth2_config": []})",
       "json: cannot unmarshal array into GlobalConfig.oauth2_config of type OAuth2Config"},
      {R"({"output_file": 1})",
       "json: cannot unmarshal number 1 into GlobalConfig.output_file of type string"},
      {R"({"output_file": "out.csv", "report_file": "out.csv"})",
       "report_file must not name the output_file"},
      {R"({"report_file": 1})",
       "json: cannot unmarshal number 1 into GlobalConfig.report_file of type string"},
      // The first mismatch in the text is the one reported.
      {R"({"output_file": true, "oauth2_config": {"timeout": "x"}})",
       "json: cannot unmarshal bool into GlobalConfig.output_file of type string"},
  };
  for (const auto& c : cases) {
    Loaded l = Decode(c.text);
    ASSERT_FALSE(l.status.ok()) << c.text;
    // A nullptr error asks only that the text be refused, leaving the wording of the syntax
    // message open.
    if (c.error != nullptr) {
      EXPECT_EQ(l.status.text(), c.error) << c.text;
    }
  }
}

// The report file: absent or null is none; the same name as the output,
// compared as written, is refused (above), another spelling of it is not.
TEST(ConfigDecodeTest, TheReportFileIsDecodedLikeTheOutputFile) {
  // The last case has no output_file, which a report file does not need in order to load.
  const struct {
    const char* text;
    const char* report;
  } cases[] = {
      {R"({"output_file": "out.csv"})", ""},
      {R"({"output_file": "out.csv", "report_file": null})", ""},
      {R"({"output_file": "out.csv", "report_file": "r\u00e9.prom"})", "ré.prom"},
      {R"({"output_file": "out.csv", "report_file": "./out.csv"})", "./out.csv"},
      {R"({"report_file": "r.json"})", "r.json"},
  };
  for (const auto& c : cases) {
    Loaded l = Decode(c.text);
    ASSERT_TRUE(l.status.ok()) << c.text << ": " << l.status.text();
    EXPECT_EQ(l.config.ReportFile, c.report) << c.text;
  }
}

TEST(ConfigDecodeTest, JobSettingsDecodeWithinTheirRanges) {
  // Null counts as absent for every setting here, so the values checked below are the defaults: no
  // retries, one request lane, text cells, 128 MB and no compression, with an empty table not
  // written.
  Loaded absent = Decode(R"({"api_config": {"retries": null, "parallel": null},
                             "cell_values": null, "empty_table": null, "memory_limit_mb": null,
                             "compression": null, "output_file": "out.xlsx"})");
  ASSERT_TRUE(absent.status.ok()) << absent.status.text();
  EXPECT_EQ(absent.config.APIConfig.Retries, 0);
  EXPECT_EQ(absent.config.APIConfig.Parallel, 1);
  EXPECT_EQ(absent.config.Output.Cells, sdk::CellValues::kText);
  EXPECT_FALSE(absent.config.Output.WriteEmptyTable);
  EXPECT_EQ(absent.config.Output.MemoryLimitMB, 128);
  EXPECT_EQ(absent.config.Output.Compression, file::Compression::kNone);

  // Takes the ends of the ranges, which are allowed: 100 retries, 16 in parallel and the smallest
  // memory limit, 16. The gzip setting loads because no output_file names a workbook.
  Loaded set = Decode(R"({"api_config": {"retries": 100, "parallel": 16}, "cell_values": "json",
                          "empty_table": "write", "memory_limit_mb": 16, "compression": "gzip",
                          "oauth2_config": {"client_secret_file": "secret"}})");
  ASSERT_TRUE(set.status.ok()) << set.status.text();
  EXPECT_EQ(set.config.APIConfig.Retries, 100);
  EXPECT_EQ(set.config.APIConfig.Parallel, 16);
  EXPECT_EQ(set.config.Output.Cells, sdk::CellValues::kJson);
  EXPECT_TRUE(set.config.Output.WriteEmptyTable);
  EXPECT_EQ(set.config.Output.MemoryLimitMB, 16);
  EXPECT_EQ(set.config.OAuth2Config.ClientSecretFile, "secret");
  // Only the last extension decides what the output is: "t.xlsx.csv" is CSV and may be compressed.
  for (const auto& [name, compression] : {std::pair{"zstd", file::Compression::kZstd},
                                          std::pair{"none", file::Compression::kNone}}) {
    Loaded l = Decode(std::string(R"({"output_file": "t.xlsx.csv", "compression": ")") + name + "\"}");
    ASSERT_TRUE(l.status.ok()) << l.status.text();
    EXPECT_EQ(l.config.Output.Compression, compression) << name;
  }

  // The numbers lie one step outside each range: -1 and 101, 0 and 17, 15. Choice words are
  // matched with their case, so "JSON" and "ZSTD" are refused, while the .XLSX extension is
  // recognised in capitals. A line break in a refused word is escaped again in the message, which
  // keeps it on one line.
  const struct {
    const char* text;
    const char* error;
  } faults[] = {
      {R"({"api_config": {"retries": -1}})", "api_config.retries must be from 0 to 100, not -1"},
      {R"({"api_config": {"retries": 101}})", "api_config.retries must be from 0 to 100, not 101"},
      {R"({"api_config": {"retries": 1.0}})",
       "json: cannot unmarshal number 1.0 into APIConfig.api_config.retries of type int64"},
      {R"({"api_config": {"parallel": 0}})", "api_config.parallel must be from 1 to 16, not 0"},
      {R"({"api_config": {"parallel": 17}})", "api_config.parallel must be from 1 to 16, not 17"},
      {R"({"memory_limit_mb": 15})", "memory_limit_mb must be 16 or more, not 15"},
      {R"({"memory_limit_mb": "64"})",
       "json: cannot unmarshal string into GlobalConfig.memory_limit_mb of type int64"},
      {R"({"cell_values": "JSON"})", R"(cell_values must be "text" or "json", not "JSON")"},
      {R"({"cell_values": ""})", R"(cell_values must be "text" or "json", not "")"},
      {R"({"empty_table": "skip\n"})", R"(empty_table must be "fail" or "write", not "skip\n")"},
      {R"({"empty_table": 0})",
       "json: cannot unmarshal number 0 into GlobalConfig.empty_table of type string"},
      {R"({"compression": "ZSTD"})", R"(compression must be "none", "zstd" or "gzip", not "ZSTD")"},
      {R"({"compression": "xz"})", R"(compression must be "none", "zstd" or "gzip", not "xz")"},
      {R"({"compression": true})",
       "json: cannot unmarshal bool into GlobalConfig.compression of type string"},
      {R"({"compression": "zstd", "output_file": "out.xlsx"})",
       "compression applies to CSV output; a workbook is compressed already"},
      {R"({"output_file": "dir/OUT.XLSX", "compression": "gzip"})",
       "compression applies to CSV output; a workbook is compressed already"},
  };
  // EXPECT and not ASSERT, so one wrong message does not hide the cases after it.
  for (const auto& f : faults) {
    Loaded l = Decode(f.text);
    EXPECT_EQ(l.status.text(), f.error) << f.text;
  }
}

// "columns" and "extra_columns": the names as decoded, null as absent, and
// each fault of the list named by its index.
TEST(ConfigDecodeTest, ColumnsDecodeAsAListOfDistinctNames) {
  // Exactly the longest name allowed: it loads below, and with one more "y" it is refused.
  const std::string longest(sdk::kMaxColumnName, 'x');
  std::string many = R"({"columns": [)";
  // The <= is meant: it lists one name more than the limit, c0 to c16384, which makes 16385.
  for (size_t i = 0; i <= sdk::kMaxListedColumns; ++i) {
    many += (i == 0 ? "\"c" : ",\"c") + std::to_string(i) + "\"";
  }
  const std::string tooMany = many + "]}";
  // Cuts at the last comma, which drops "c16384", and closes the list again: 16384 names, the most
  // that load.
  const std::string atMost = tooMany.substr(0, tooMany.rfind(',')) + "]}";
  // A later null clears a list given earlier, so "a" is gone. Names are told apart by case, unlike
  // keys: "id" and "Id" are two columns. Their order is kept as written, as "b", "a" shows.
  const struct {
    std::string text;
    std::vector<std::string> columns;
    bool fail;
  } loads[] = {
      {"{}", {}, false},
      {R"({"columns": null, "extra_columns": null})", {}, false},
      {R"({"columns": ["a"], "columns": null})", {}, false},
      {R"({"extra_columns": "fail"})", {}, true},  // checked, and of no effect
      {R"({"columns": ["id", "Id", "n\u00e9", "a\"b"], "extra_columns": "ignore"})",
       {"id", "Id", "né", "a\"b"}, false},
      {R"({"COLUMNS": ["b", "a"], "Extra_Columns": "fail"})", {"b", "a"}, true},
      {R"({"columns": [")" + longest + R"("]})", {longest}, false},
      // 1028 bytes as written, 1024 decoded.
      {R"({"columns": ["\u00e9)" + std::string(1022, 'x') + R"("]})",
       {"é" + std::string(1022, 'x')}, false},
  };
  for (const auto& c : loads) {
    Loaded l = Decode(c.text);
    ASSERT_TRUE(l.status.ok()) << c.text << ": " << l.status.text();
    EXPECT_EQ(l.config.Output.Columns, c.columns) << c.text;
    EXPECT_EQ(l.config.Output.FailOnExtraColumns, c.fail) << c.text;
  }
  Loaded most = Decode(atMost);
  ASSERT_TRUE(most.status.ok()) << most.status.text();
  EXPECT_EQ(most.config.Output.Columns.size(), sdk::kMaxListedColumns);

  const struct {
    std::string text;
    std::string error;
  } faults[] = {
      {R"({"columns": []})", "columns is empty"},
      {R"({"columns": ["a", "b", "c", ""]})", "columns[3] is empty"},
      {R"({"columns": ["a", ")" + longest + R"(y"]})", "columns[1] is longer than 1024 bytes"},
      // 1024 bytes as written, 1026 decoded (a bad byte becomes U+FFFD).
      {R"({"columns": [")" + std::string("\xFF") + std::string(1023, 'x') + R"("]})",
       "columns[0] is longer than 1024 bytes"},
      {R"({"columns": ["id", "name", "i\u0064"]})", R"(columns holds "id" twice)"},
      {R"({"columns": ["a\n", "a\n"]})", R"(columns holds "a\n" twice)"},
      {tooMany, "columns holds 16385 names, at most 16384"},
      {R"({"columns": "id"})",
       "json: cannot unmarshal string into GlobalConfig.columns of type list of strings"},
      {R"({"columns": ["id", 1]})",
       "json: cannot unmarshal number 1 into GlobalConfig.columns of type string"},
      {R"({"extra_columns": "x"})", R"(extra_columns must be "ignore" or "fail", not "x")"},
      {R"({"extra_columns": true})",
       "json: cannot unmarshal bool into GlobalConfig.extra_columns of type string"},
  };
  for (const auto& f : faults) {
    Loaded l = Decode(f.text);
    // The text is cut to 80 bytes because the one with too many names would flood the failure
    // message.
    EXPECT_EQ(l.status.text(), f.error) << f.text.substr(0, 80);
  }
}

// The two ends of int64, the upper one just below the number refused in RejectedFilesNameTheFault.
// A negative page_size loads, so decoding checks only that the number fits.
TEST(ConfigDecodeTest, LargeIntegersWithinRangeLoad) {
  Loaded l = Decode(R"({"oauth2_config": {"timeout": 9223372036854775807},
                        "api_config": {"page_size": -9223372036854775808}})");
  ASSERT_TRUE(l.status.ok()) << l.status.text();
  EXPECT_EQ(l.config.OAuth2Config.Timeout, INT64_MAX);
  EXPECT_EQ(l.config.APIConfig.PageSize, INT64_MIN);
}

}  // namespace

namespace {

// Where a fault lies: the offending byte of a syntax fault, the first byte of
// a value of the wrong type (a list's element included); none for the early
// end and for range and choice faults.
TEST(ConfigDecodeTest, FaultsKnowTheirPlace) {
  // The list element 7 is blamed itself, not the list around it, and a wrong string from its
  // opening quote.
  const struct {
    const char* text;
    const char* at;  // the text from the fault on; nullptr for none
  } cases[] = {
      {R"({"a": 1 "b": 2})", "\"b\": 2}"},
      {R"({"a": [1,]})", "]}"},
      {R"({"oauth2_config": {"scopes": ["a", 7]}})", "7]}}"},
      {R"({"oauth2_config": {"timeout": "30"}})", "\"30\"}}"},
      {"[1]", "[1]"},
      {R"({"a": )", nullptr},
      {R"({"api_config": {"retries": 101}})", nullptr},
      {R"({"cell_values": "xml"})", nullptr},
  };
  for (const auto& c : cases) {
    g::GlobalConfig config;
    g::DecodeNotes notes;
    // The fault is an offset into this text, so the rest from there on must equal the expected
    // tail. In the first case the offset is 8, the quote that opens "b" where a comma was due.
    const std::string_view text = c.text;
    EXPECT_FALSE(g::decodeConfig(text, &config, &notes).ok()) << c.text;
    if (c.at == nullptr) {
      // The decoding has failed all the same; only the place is absent.
      EXPECT_FALSE(notes.fault.has_value()) << c.text;
    } else {
      ASSERT_TRUE(notes.fault.has_value()) << c.text;
      EXPECT_EQ(text.substr(*notes.fault), c.at);
    }
  }
  EXPECT_EQ(g::TextPlace("ab\ncd\n\nxy", 0), " (line 1, column 1)");
  EXPECT_EQ(g::TextPlace("ab\ncd\n\nxy", 4), " (line 2, column 2)");
  EXPECT_EQ(g::TextPlace("ab\ncd\n\nxy", 8), " (line 4, column 2)");
}

// PAGE_SIZE is not noted because it matches a key but for its case. Neither "params" nor "Params"
// is noted, although params stays empty after decoding.
TEST(ConfigDecodeTest, UnknownKeysAreNotedInTextOrder) {
  g::GlobalConfig config;
  g::DecodeNotes notes;
  ASSERT_TRUE(g::decodeConfig(R"({"zz": 1, "api_config": {"PAGE_SIZE": 1, "page_sise": 2, "params": 3},
      "oauth2_config": {"debugg": true}, "Params": 4, "output_file": "o"})",
                              &config, &notes)
                  .ok());
  // Must be an ASSERT: the loop below indexes three entries and would run past the end of a
  // shorter list.
  ASSERT_EQ(notes.unknown.size(), 3u);
  // An empty record stands for the top level. "zz" resembles no key, so its nearest is empty,
  // while "page_sise" and "debugg" are each matched with a key of their own record.
  const g::UnknownKey expected[] = {
      {"", "zz", ""}, {"api_config", "page_sise", "page_size"}, {"oauth2_config", "debugg", "debug"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(notes.unknown[i].record, expected[i].record);
    EXPECT_EQ(notes.unknown[i].key, expected[i].key);
    EXPECT_EQ(notes.unknown[i].nearest, expected[i].nearest);
  }
}

}  // namespace

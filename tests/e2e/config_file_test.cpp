// Configuration files, run through the real binary: which files load, what
// each key does on the wire, and the fatal line for every fault.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <unistd.h>

#include "support/gatesync_run.h"
#include "support/mock_gateway.h"
#include "support/temp_dir.h"

namespace {

using e2e::MockGateway;
using e2e::RunGatesync;
using e2e::RunResult;

const char* kStamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

std::string Escape(const std::string& s) {
  return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// A complete, working file for `gateway`, with `oauth` and `api` members
// spliced in (each "" or a leading-comma list of members).
std::string ConfigFor(const MockGateway& gateway, const std::string& out,
                      const std::string& oauth = "", const std::string& api = "") {
  return R"({"oauth2_config": {"client_id": "demo-id", "client_secret": "demo-secret",
             "base_url": ")" + gateway.base_url() + "\"" + oauth + R"(},
            "api_config": {"api_path": "/api/students")" + api + R"(},
            "output_file": ")" + out + "\"}";
}

TEST(ConfigFileTest, FaultsEndWithOneFatalLine) {
  TempDir dir;
  const std::string missing = dir.path() + "/missing.json";
  const std::string link = dir.path() + "/dangling.json";
  ASSERT_EQ(::symlink(missing.c_str(), link.c_str()), 0);
  const struct {
    std::string path;
    std::string message;  // the part after the time stamp, as a regex
  } cases[] = {
      {missing, "config file: " + Escape(missing) +
                    " is not existent\\. maybe you need `mv cfg\\.example\\.json cfg\\.json`"},
      {link, "config file: " + Escape(link) + " is not existent\\. maybe you need `mv "
                                              "cfg\\.example\\.json cfg\\.json`"},
      {dir.path() + "/missing-dir/cfg.json",
       "config file: " + Escape(dir.path()) + "/missing-dir/cfg\\.json is not existent\\..*"},
      {dir.path(), "read config file: " + Escape(dir.path()) + " fail: read " +
                       Escape(dir.path()) + ": is a directory"},
      {dir.Write("empty.json", ""),
       "parse config file: " + Escape(dir.path()) + "/empty\\.json fail: unexpected end of "
                                                    "JSON input"},
      {dir.Write("blank.json", " \n\t\r\f\v \xC2\xA0\n"),
       "parse config file: .*/blank\\.json fail: unexpected end of JSON input"},
      {dir.Write("bom.json", "\xEF\xBB\xBF{}"), "parse config file: .*/bom\\.json fail: invalid character .* \\(line 1, column 1\\)"},
      {dir.Write("comma.json", R"({"output_file": "x",})"),
       "parse config file: .*/comma\\.json fail: invalid character '\\}' .* \\(line 1, column 21\\)"},
      {dir.Write("timeout.json", R"({"oauth2_config": {"timeout": "30"}})"),
       "parse config file: .*/timeout\\.json fail: json: cannot unmarshal string into "
       "OAuth2Config\\.oauth2_config\\.timeout of type int64 \\(line 1, column 31\\)"},
      {dir.Write("page.json", R"({"api_config": {"page_size": 500.0}})"),
       "parse config file: .*/page\\.json fail: json: cannot unmarshal number 500\\.0 into "
       "APIConfig\\.api_config\\.page_size of type int64 \\(line 1, column 30\\)"},
      {dir.Write("secret.json", R"({"oauth2_config": {"client_secret_file": "no.secret"}})"),
       "parse config file: .*/secret\\.json fail: oauth2_config\\.client_secret_file: open " +
           Escape(dir.path()) + "/no\\.secret: no such file or directory"},
      {dir.Write("array.json", "[]"),
       "parse config file: .*/array\\.json fail: json: cannot unmarshal array into value of "
       "type GlobalConfig \\(line 1, column 1\\)"},
      {dir.Write("columns.json", R"({"columns": ["id", "a\n", "a\n"]})"),
       "parse config file: .*/columns\\.json fail: columns holds \"a\\\\n\" twice"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunGatesync({"-config", c.path});
    EXPECT_EQ(r.exit_code, 1) << c.path;
    EXPECT_EQ(r.out, "") << c.path;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(kStamp + c.message + "\n"))) << r.err;
  }
}

TEST(ConfigFileTest, RelativePathIsPrintedAsPassed) {
  TempDir dir;
  const RunResult r = RunGatesync({"-config", "./sub/../nope.json"}, dir.path());
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(std::string(kStamp) + R"(config file: \./sub/\.\./nope\.json is not .*\n)")))
      << r.err;
}

// Files that load but set nothing run with every setting empty: the job then
// fails at the gateway, not at the file.
TEST(ConfigFileTest, EmptySettingsLoad) {
  TempDir dir;
  for (const char* text : {"{}", "null", "\n\n  {\"foo\": 1, \"params\": {\"a\": [1]}}\f",
                           "{}\xC2\xA0"}) {
    const std::string cfg = dir.Write("cfg.json", text);
    const RunResult r = RunGatesync({"-config", cfg});
    EXPECT_EQ(r.err, (text[0] == '\n' ? "gatesync: " + cfg + ": unknown key \"foo\" (ignored)\n" : "") +
                         "gatesync: " + cfg + ": api_path is empty; the gateway's root is asked for\n")
        << text;
    EXPECT_EQ(r.exit_code, 1) << text;
    // No output name: refused before any request.
    EXPECT_EQ(r.out, "filename is empty\n") << text;
  }
}

TEST(ConfigFileTest, SettingsReachTheGateway) {
  MockGateway gateway({"--rows", "5", "--table", "plain"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  const std::string out = dir.path() + "/out.csv";
  const struct {
    std::string oauth, api;
    std::string scope, page_size;
  } cases[] = {
      {"", "", "QUARNEL-Basic", "2000"},
      {R"(, "scopes": null)", R"(, "page_size": 500)", "QUARNEL-Basic", "500"},
      {R"(, "scopes": [])", R"(, "page_size": 0)", "QUARNEL-Basic", "2000"},
      {R"(, "scopes": ["a", "b c"], "timeout": 30)", R"(, "page_size": 10001)", "a+b+c", "10000"},
      {R"(, "SCOPES": ["x"])", R"(, "Page_Size": -1, "batch_size": 9, "UpdatedAtField": "u")", "x",
       "-1"},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    const RunResult r =
        RunGatesync({"-config", dir.Write("cfg.json", ConfigFor(gateway, out, c.oauth, c.api))});
    const auto requests = gateway.Requests();
    ASSERT_GT(requests.size(), seen);
    const auto token = requests[seen];
    const auto data = requests[seen + 1];
    seen = requests.size();
    EXPECT_EQ(token.body, "grant_type=client_credentials&scope=" + c.scope) << c.oauth;
    EXPECT_EQ(data.query, "pageNum=1&pageSize=" + c.page_size) << c.api;
    if (c.page_size == "-1") continue;  // what a gateway serves for it is its own affair
    EXPECT_EQ(r.out, "CSV：同步 5 条数据\n") << c.oauth << c.api;
    EXPECT_EQ(r.exit_code, 0);
  }
}

// Keys that match no field are named on standard error once the file has
// loaded, in the order of the file, with the known key nearest to each; the
// run itself is what it would be without them.
TEST(ConfigFileTest, UnknownKeysAreNamed) {
  MockGateway gateway({"--rows", "3", "--table", "plain"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  const std::string text =
      ConfigFor(gateway, "out.csv", R"(, "Client_ID": "demo-id", "tmeout": 5, "scope": ["x"])",
                R"(, "page_sise": 500, "Page_Size": 2000, "params": {"a": ["b"]}, "x\"y": 1)");
  dir.Write("cfg.json", text.substr(0, text.size() - 1) +
                            R"(, "outputfile": "o.csv", "Cell_Values": "text", "nothing_near": 1})");
  const RunResult r = RunGatesync({"-config", "./cfg.json"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "CSV：同步 3 条数据\n");
  EXPECT_EQ(r.err,
            "gatesync: ./cfg.json: unknown key \"tmeout\" in oauth2_config (ignored; did you mean \"timeout\"?)\n"
            "gatesync: ./cfg.json: unknown key \"scope\" in oauth2_config (ignored; did you mean \"scopes\"?)\n"
            "gatesync: ./cfg.json: unknown key \"page_sise\" in api_config (ignored; did you mean \"page_size\"?)\n"
            "gatesync: ./cfg.json: unknown key \"x\\\"y\" in api_config (ignored)\n"
            "gatesync: ./cfg.json: unknown key \"outputfile\" (ignored; did you mean \"output_file\"?)\n"
            "gatesync: ./cfg.json: unknown key \"nothing_near\" (ignored)\n");
  EXPECT_EQ(gateway.DataRequests().at(0).query, "pageNum=1&pageSize=2000");
  EXPECT_EQ(dir.Read("out.csv"), "id,name,score\n1,name-1,0.5\n2,name-2,1\n3,name-3,1.5\n");
}

// A file that fails prints its fatal line alone, whatever keys it misspells;
// a syntax or type fault says where it lies in the file as read, blank lines
// and Unicode white space before the value counted.
TEST(ConfigFileTest, FaultsSayWhereAndStandAlone) {
  TempDir dir;
  const struct {
    const char* text;
    const char* message;  // the part after the path, as a regex
  } cases[] = {
      {"\n\xC2\xA0 \n{\"outputfile\": \"o\",\n  \"api_config\": {\"page_size\": \"5\"}}",
       "json: cannot unmarshal string into APIConfig\\.api_config\\.page_size of type int64 "
       "\\(line 4, column 31\\)"},
      {"{\"tmeout\": 1,\n\t\"a\": 1\n\t\"b\": 2}",
       "invalid character '\"' after object key:value pair \\(line 3, column 2\\)"},
      {"{\"tmeout\": 1,\n  \"a\": tru}", "invalid character '\\}' in literal true \\(expecting 'e'\\) "
                                         "\\(line 2, column 11\\)"},
      {"{\"tmeout\": 1, \"api_config\": {", "unexpected end of JSON input"},
      {"{\"tmeout\": 1, \"api_config\": {\"retries\": 101}}",
       "api_config\\.retries must be from 0 to 100, not 101"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunGatesync({"-config", dir.Write("cfg.json", c.text)});
    EXPECT_EQ(r.exit_code, 1) << c.text;
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(kStamp + std::string("parse config file: .*/cfg\\.json fail: ") + c.message + "\n")))
        << r.err;
  }
}

TEST(ConfigFileTest, RepeatedObjectsMergeAndDebugMatchesAnyCase) {
  MockGateway gateway({"--rows", "2", "--table", "plain"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  const std::string out = dir.path() + "/out.xlsx";
  const std::string text = R"({"oauth2_config": {"client_id": "demo-id", "base_url": ")" +
                           gateway.base_url() + R"("},
      "oauth2_config": {"client_secret": "demo-secret", "DEBUG": true},
      "api_config": {"api_path": "/api/x"}, "output_file": ")" + out + "\"}";
  const RunResult r = RunGatesync({"-config", dir.Write("cfg.json", text)});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Two pages, four debug lines each, then the summary line.
  EXPECT_EQ(r.out.rfind(gateway.base_url() + "/api/x?pageNum=1&pageSize=2000\n200\nmap[", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find(gateway.base_url() + "/api/x?pageNum=2&pageSize=2000\n"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - std::string("XLSX：同步 2 条数据\n").size()),
            "XLSX：同步 2 条数据\n");
  EXPECT_EQ(r.out.find("demo-secret"), std::string::npos);
  EXPECT_TRUE(dir.Exists("out.xlsx"));
}

// The secret read from a file of its own, named relative to the configuration
// file, is the one the gateway accepts, and stays hidden in the debug output.
TEST(ConfigFileTest, ClientSecretFromAFile) {
  MockGateway gateway({"--rows", "3", "--table", "plain"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  dir.Write("demo.secret", "demo-secret\r\n");
  const std::string out = dir.path() + "/out.csv";
  const std::string text = R"({"oauth2_config": {"client_id": "demo-id", "client_secret_file": "demo.secret",
      "debug": true, "base_url": ")" + gateway.base_url() + R"("},
      "api_config": {"api_path": "/api/x"}, "output_file": ")" + out + "\"}";
  const RunResult r = RunGatesync({"-config", dir.Write("cfg.json", text)}, "/");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("CSV：同步 3 条数据\n")) << r.out;
  EXPECT_EQ(r.out.find("demo-secret"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

}  // namespace

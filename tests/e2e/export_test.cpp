// Whole jobs that write files: the option-driven run into CSV and XLSX, and a
// gateway behind TLS with a certificate authority made for the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/gatesync_run.h"
#include "support/mock_gateway.h"
#include "support/python.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

const std::string kFixture = std::string(GATESYNC_SOURCE_DIR) + "/tests/fixtures/mixed_rows.json";

const std::string kFixtureCsv =
    "big,contact,empty,enrolled,id,list,name,note,ratio,score,tags\n"
    ",map[email:zw@example.edu.cn],,,1,,张伟,,,87.5,[a b]\n"
    "9.007199254740993e+15,,,,2,,\"Smith, John\",\"line one\nline two\",,,\n"
    ",,,true,3,,\"Anna \"\"Annie\"\" Lee\",<nil>,,,\n"
    ",,,,4,,O'Brien,,1e-07,-0,\n"
    ",,map[],,5,[],é😀,,,,\n";

TEST(ExportAtOrigin, OptionDrivenRunsWriteEachFormat) {
  MockGateway gateway({"--fixture", kFixture, "--client-id", "id", "--client-secret", "secret"},
                      GATESYNC_E2E_PORT);
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  const auto run = [&](const std::string& out) {
    return RunGatesync({"-c", "id", "-s", "secret", "-a", "/api/students", "-o", out}, dir.path());
  };

  RunResult r = run("out.csv");
  EXPECT_EQ(r.out, "CSV：同步 5 条数据\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.Read("out.csv"), kFixtureCsv);

  // Only "xlsx" and "XLSX" pick the workbook; the name is used as given.
  r = run("out.Xlsx");
  EXPECT_EQ(r.out, "CSV：同步 5 条数据\n");
  EXPECT_EQ(dir.Read("out.Xlsx"), kFixtureCsv);

  r = run("out.XLSX");
  EXPECT_EQ(r.out, "XLSX：同步 5 条数据\n");
  EXPECT_EQ(r.exit_code, 0);
  const std::string cells = RunSystemPython(
      "import openpyxl\n"
      "ws = openpyxl.load_workbook(\"" + dir.path() + "/out.XLSX\").active\n"
      "print(ws.title, ws.max_row, ws.max_column)\n"
      "for row in ws.iter_rows(min_row=2, max_row=3):\n"
      "  print(\"|\".join(\"%s:%s\" % (c.data_type, c.value) for c in row))");
  EXPECT_EQ(cells,
            "Sheet1 6 11\n"
            "s:|s:map[email:zw@example.edu.cn]|s:|s:|s:1|s:|s:张伟|s:|s:|s:87.5|s:[a b]\n"
            "s:9.007199254740993e+15|s:|s:|s:|s:2|s:|s:Smith, John|s:line one\nline two|s:|s:|s:\n");

  // Every page was asked for with the option-driven defaults.
  const auto data = gateway.DataRequests();
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.front().path, "/api/students");
  EXPECT_EQ(data.front().query, "pageNum=1&pageSize=2000");
  EXPECT_EQ(gateway.TokenRequests().front().body, "grant_type=client_credentials&scope=QUARNEL-Basic");
}

// A certificate authority and a server certificate for 127.0.0.1, made fresh.
struct TestPki {
  explicit TestPki(const TempDir& dir) : ca(dir.path() + "/ca.pem"),
                                         cert(dir.path() + "/server.pem"),
                                         key(dir.path() + "/server.key") {
    const std::string d = dir.path();
    dir.Write("san.ext", "subjectAltName=IP:127.0.0.1\n");
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string script =
        "cd " + d + " && openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2"
        " -subj /CN=gatesync-test-ca && openssl req" + ec + " -keyout server.key"
        " -out server.csr -subj /CN=127.0.0.1 && openssl x509 -req -in server.csr -CA ca.pem"
        " -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile san.ext";
    ok = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
  }
  std::string ca, cert, key;
  bool ok = false;
};

TEST(Export, TlsGatewayNeedsItsAuthorityTrusted) {
  TempDir dir;
  TestPki pki(dir);
  ASSERT_TRUE(pki.ok) << "openssl could not make the test certificates";
  MockGateway gateway({"--rows", "3", "--table", "plain", "--tls-cert", pki.cert, "--tls-key",
                       pki.key});
  ASSERT_TRUE(gateway.ready());
  ASSERT_EQ(gateway.base_url().rfind("https://", 0), 0u);
  const std::string config = dir.Write(
      "cfg.json", R"({"oauth2_config": {"client_id": "demo-id", "client_secret": "demo-secret",
                      "base_url": ")" + gateway.base_url() + R"("},
                      "api_config": {"api_path": "/x"}, "output_file": "out.csv"})");

  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  RunResult r = RunGatesync({"-config", config}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("invoke api get fail: Get \"" + gateway.base_url() + "/x?pageNum=1", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("certificate"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.Exists("out.csv"));
  EXPECT_TRUE(gateway.Requests().empty());

  ::setenv("SSL_CERT_FILE", pki.ca.c_str(), 1);
  r = RunGatesync({"-config", config}, dir.path());
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(r.out, "CSV：同步 3 条数据\n");
  EXPECT_EQ(dir.Read("out.csv"), "id,name,score\n1,name-1,0.5\n2,name-2,1\n3,name-3,1.5\n");
}

}  // namespace
}  // namespace e2e

// Reading the configuration file: regular files, pipes and devices, and the
// size limit that keeps a runaway input from taking all memory; and reading
// the client secret from a file of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "g/config.h"
#include "platform/console_text.h"
#include "support/temp_dir.h"

namespace {

constexpr size_t kLimit = g::kMaxConfigBytes;

// The limit is written out as digits, not built from kLimit, so a change to the constant has to be
// made here too.
std::string TooLarge(const std::string& path) {
  return "read " + path + ": the file is larger than the limit of 16777216 bytes";
}

class ConfigReadTest : public ::testing::Test {
 protected:
  // Makes a file of exactly `size` spaces; only the length matters, as readConfigFile does not
  // parse. The unnamed stream is destroyed at the end of its statement, so the data is on file
  // before the path is returned.
  std::string File(const std::string& name, size_t size) {
    const std::string path = dir_.Path(name);
    std::ofstream(path, std::ios::binary) << std::string(size, ' ');
    return path;
  }

  TempDir dir_;
};

TEST_F(ConfigReadTest, RegularFiles) {
  const struct {
    size_t size;
    bool loads;
  } cases[] = {{0, true}, {kLimit, true}, {kLimit + 1, false}};
  for (const auto& c : cases) {
    const std::string path = File("cfg-" + std::to_string(c.size) + ".json", c.size);
    // Old content must not survive either outcome: an empty file has to leave size 0, and a
    // refused one an empty string.
    std::string content = "stale";
    const base::Status s = g::readConfigFile(path, &content);
    if (c.loads) {
      EXPECT_TRUE(s.ok()) << s.text();
      EXPECT_EQ(content.size(), c.size);
    } else {
      EXPECT_EQ(s.text(), TooLarge(path));
      EXPECT_EQ(content, "");
    }
  }
}

// What `-config <(cat cfg.json)` hands over: a pipe, read through /dev/fd.
TEST_F(ConfigReadTest, PipesUpToTheLimit) {
  for (const size_t size : {size_t{5}, kLimit, kLimit + 1, kLimit + 100000}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Writes from a second thread because a pipe buffers far less than 16 MiB: a single thread
    // would block in write before it got to reading.
    std::thread writer([&] {
      const std::string text(size, ' ');
      size_t sent = 0;
      // The reader takes at most one byte past the limit; so much is written.
      const size_t total = std::min(size, kLimit + 1);
      // One write may take only part of the data, hence the loop. Sending all of kLimit + 100000
      // would leave 99999 bytes nobody reads, more than a pipe usually holds on Linux, and the
      // join below would hang.
      while (sent < total) {
        const ssize_t n = ::write(fds[1], text.data() + sent, total - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(fds[1]);
    });
    const std::string path = "/dev/fd/" + std::to_string(fds[0]);
    std::string content;
    const base::Status s = g::readConfigFile(path, &content);
    // Joined before the read end is closed, since writing to a pipe without a reader raises
    // SIGPIPE, which by default ends the process.
    writer.join();
    ::close(fds[0]);
    if (size <= kLimit) {
      EXPECT_TRUE(s.ok()) << s.text();
      EXPECT_EQ(content.size(), size);
    } else {
      EXPECT_EQ(s.text(), TooLarge(path)) << size;
    }
  }
}

// This device never reports an end, so the limit has to be enforced on the bytes read.
TEST_F(ConfigReadTest, EndlessDeviceStopsAtTheLimit) {
  std::string content;
  EXPECT_EQ(g::readConfigFile("/dev/zero", &content).text(), TooLarge("/dev/zero"));
  EXPECT_EQ(content, "");
}

// At most one line ending, \n or \r\n, is dropped; other white space belongs to the secret, and a
// lone \r counts as a second line. The size limit applies before that: 4096 bytes load, but the
// same with a newline make 4097 and fail.
TEST_F(ConfigReadTest, ClientSecretFromItsOwnFile) {
  ::mkdir(dir_.Path("etc").c_str(), 0700);
  const std::string cfg = dir_.Path("etc/cfg.json");
  const std::string big(g::kMaxSecretFileBytes, 's');
  const struct {
    std::string name;     // client_secret_file as configured
    std::string content;  // written to etc/NAME, unless name is absolute or "missing"
    std::string inline_secret;
    std::string secret;  // the secret read, or
    std::string error;   // the error after "oauth2_config.client_secret_file: "
  } cases[] = {
      {"", "", "inline", "inline", ""},
      {"a.secret", "s3cr3t", "", "s3cr3t", ""},
      {"a.secret", "s3cr3t\n", "", "s3cr3t", ""},
      {"a.secret", "s3cr3t\r\n", "", "s3cr3t", ""},
      {"a.secret", "  with spaces\t\n", "", "  with spaces\t", ""},
      {"a.secret", big, "", big, ""},
      {"a.secret", big + "\n", "", "", "read ETC/a.secret: the file is larger than the limit of 4096 bytes"},
      {"a.secret", "", "", "", "ETC/a.secret is empty"},
      {"a.secret", "\r\n", "", "", "ETC/a.secret is empty"},
      {"a.secret", "s3cr3t\n\n", "", "", "ETC/a.secret holds more than one line"},
      {"a.secret", "s3cr3t\r", "", "", "ETC/a.secret holds more than one line"},
      {"a.secret", "two\nlines", "", "", "ETC/a.secret holds more than one line"},
      {"missing", "", "", "", "open ETC/missing: no such file or directory"},
      {".", "", "", "", "read ETC/.: is a directory"},
      {"a.secret", "s3cr3t", "inline", "", "both"},
  };
  for (const auto& c : cases) {
    // The names skipped here need no file: none configured, one that must not exist, and the
    // directory itself. Other cases rewrite a.secret, so nothing carries over.
    if (!c.name.empty() && c.name != "missing" && c.name != ".") {
      dir_.Write("etc/" + c.name, c.content);
    }
    sdk::OAuth2Config o;
    o.ClientSecret = c.inline_secret;
    o.ClientSecretFile = c.name;
    const base::Status s = g::loadClientSecretFile(cfg, &o);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.text();
      EXPECT_EQ(o.ClientSecret, c.secret) << c.content;
      continue;
    }
    std::string want = c.error == "both"
                           ? "oauth2_config: client_secret and client_secret_file are both set; keep one"
                           : "oauth2_config.client_secret_file: " + c.error;
    // ETC in the table stands for the directory of cfg.json, known only at run time.
    if (const size_t at = want.find("ETC"); at != std::string::npos) want.replace(at, 3, dir_.Path("etc"));
    EXPECT_EQ(s.text(), want) << c.content;
    // A failed load leaves the inline secret as it was.
    EXPECT_EQ(o.ClientSecret, c.inline_secret) << c.content;
  }
}

// An absolute name is taken as it is; a relative one from the configuration
// file's directory, also when that is the current one.
TEST_F(ConfigReadTest, ClientSecretFileNames) {
  const std::string absolute = dir_.Write("abs.secret", "abs\n");
  const struct {
    std::string cfg, name, error;
  } cases[] = {
      {"/nowhere/cfg.json", absolute, ""},
      {"cfg.json", "no.secret", "open no.secret: no such file or directory"},
      {"./cfg.json", "no.secret", "open ./no.secret: no such file or directory"},
      {"/nowhere/cfg.json", "sub/no.secret", "open /nowhere/sub/no.secret: no such file or directory"},
  };
  // Only the directory part of the configuration path counts; the file itself is never created
  // here. It is put before the name unchanged, so "./cfg.json" gives "./no.secret" and a bare
  // "cfg.json" adds nothing.
  for (const auto& c : cases) {
    sdk::OAuth2Config o;
    o.ClientSecretFile = c.name;
    const base::Status s = g::loadClientSecretFile(c.cfg, &o);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << s.text();
      EXPECT_EQ(o.ClientSecret, "abs");
    } else {
      EXPECT_EQ(s.text(), "oauth2_config.client_secret_file: " + c.error);
    }
  }
}

// The secret read is hidden wherever a server would echo it.
TEST_F(ConfigReadTest, ClientSecretFromAFileIsHidden) {
  dir_.Write("x.secret", "file-only-secret\n");
  sdk::OAuth2Config o;
  o.ClientSecretFile = "x.secret";
  ASSERT_TRUE(g::loadClientSecretFile(dir_.Path("cfg.json"), &o).ok());
  // Nothing here registers the secret, so loading it must have done so, without its newline.
  EXPECT_EQ(console::Redact("echo: file-only-secret."), "echo: ***.");
  // The list of secrets outlives this test, so it is emptied for the next ones.
  console::ForgetSecrets();
}

}  // namespace

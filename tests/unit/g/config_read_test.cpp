// Reading the configuration file: regular files, pipes and devices, and the
// size limit that keeps a runaway input from taking all memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "g/config.h"
#include "support/temp_dir.h"

namespace {

constexpr size_t kLimit = g::kMaxConfigBytes;

std::string TooLarge(const std::string& path) {
  return "read " + path + ": the file is larger than the limit of 16777216 bytes";
}

class ConfigReadTest : public ::testing::Test {
 protected:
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
    std::thread writer([&] {
      const std::string text(size, ' ');
      size_t sent = 0;
      // The reader takes at most one byte past the limit; so much is written.
      const size_t total = std::min(size, kLimit + 1);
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

TEST_F(ConfigReadTest, EndlessDeviceStopsAtTheLimit) {
  std::string content;
  EXPECT_EQ(g::readConfigFile("/dev/zero", &content).text(), TooLarge("/dev/zero"));
  EXPECT_EQ(content, "");
}

}  // namespace

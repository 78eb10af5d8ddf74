// Standard output into a pipe whose reader goes away early (`| true`,
// `| head -4`): an ordinary write error, never a death by SIGPIPE that leaves
// the hidden output file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/gatesync_run.h"
#include "support/mock_gateway.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Runs gatesync in `cwd` with its standard output into a pipe, as a shell
// pipeline would, SIGPIPE at its default action. The reader takes bytes
// until `enough` says it has seen enough (at once, for `| true`), then
// closes its end. Standard error and the exit status are returned.
template <typename Enough>
RunResult RunIntoPipe(const std::vector<std::string>& args, const std::string& cwd, Enough enough) {
  RunResult result{-1, "", ""};
  std::vector<std::string> strings = {"gatesync"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv = Argv(strings);
  int out[2];
  const int err = memfd_create("gatesync-stderr", MFD_CLOEXEC);
  if (pipe2(out, O_CLOEXEC) != 0 || err < 0) {
    ADD_FAILURE() << "pipe or memfd_create failed";
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // a shell's pipeline leaves it so
    ExecChild(GATESYNC_BIN, argv.data(), cwd.c_str(), out[1], err);
  }
  close(out[1]);
  std::string seen;
  char buffer[4096];
  for (ssize_t n; !enough(seen) && (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    seen.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  result.exit_code = ExitCode(Reap(pid, std::chrono::seconds(60)));
  result.out = seen;
  for (ssize_t n; (n = pread(err, buffer, sizeof buffer, static_cast<off_t>(result.err.size()))) > 0;) {
    result.err.append(buffer, static_cast<size_t>(n));
  }
  close(err);
  return result;
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ClosedPipe, IsAWriteErrorAndLeavesNoHiddenFile) {
  MockGateway gateway({"--rows", "5000"});
  ASSERT_TRUE(gateway.ready());
  const auto at_once = [](const std::string&) { return true; };
  const auto four_lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n') >= 4; };
  const auto hundred_bytes = [](const std::string& s) { return s.size() >= 100; };
  const struct {
    const char* name;
    const char* output;
    bool debug;
    std::function<bool(const std::string&)> enough;
    const char* written;  // the file the run leaves, besides cfg.json
  } cases[] = {
      {"| true", "students.csv", false, at_once, "students.csv"},
      {"debug | head -4", "students.csv", true, four_lines, "students.csv"},
      {"-o /dev/stdout | head -c 100", "/dev/stdout", false, hundred_bytes, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("cfg.json", R"({"oauth2_config": {"client_id": "demo-id", "client_secret": "demo-secret",
        "base_url": ")" + gateway.base_url() + R"(", "debug": )" + (c.debug ? "true" : "false") + R"(},
        "api_config": {"api_path": "/api/students", "page_size": 500},
        "output_file": ")" + c.output + "\"}");
    const RunResult r = RunIntoPipe({"-config", "cfg.json"}, dir.path(), c.enough);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "gatesync: write error: Broken pipe\n");
    std::vector<std::string> expected = {"cfg.json"};
    if (*c.written) expected.push_back(c.written);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(dir.path()), expected);
    if (*c.written) {
      const std::string table = dir.Read(c.written);
      EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 5001);  // the header and every row
    }
  }
}

}  // namespace
}  // namespace e2e

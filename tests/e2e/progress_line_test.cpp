// The progress line: drawn on standard error only when that is a terminal,
// always erased before the summary, an error, the debug dump, or death by
// signal; absent, byte for byte, when the output goes to pipes.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/gatesync_run.h"
#include "support/mock_gateway.h"
#include "support/temp_dir.h"

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kErase = "\r\x1b[K";

struct TerminalRun {
  int exit_code = -1;  // 128 + signal number when killed
  std::string output;  // stdout and stderr as the terminal received them
};

// The terminal's width, and a narrower one it takes once `resize_after`
// has been drawn (0: none).
struct Width {
  unsigned short columns = 200;
  unsigned short resized = 0;
  std::string resize_after;
};

// Runs GATESYNC_BIN with `args` on a new pseudo-terminal that is its stdin,
// stdout and stderr (TERM=xterm). With `signal` set, sends it once the first
// progress text has arrived. `*resized_at` receives the length of the output
// when the terminal was resized.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, int signal = 0,
                          const Width& width = {}, size_t* resized_at = nullptr) {
  TerminalRun run;
  std::vector<std::string> strings = {"gatesync"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = {"TERM=xterm"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).substr(0, 5) != "TERM=") env_strings.push_back(*e);
  }
  std::vector<char*> env;
  for (std::string& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);

  winsize size = {};
  size.ws_row = 24;
  size.ws_col = width.columns;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    execve(GATESYNC_BIN, argv.data(), env.data());
    _exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return run;
  }

  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  bool signalled = false, resized = false;
  char buffer[4096];
  for (;;) {
    if (signal != 0 && !signalled && run.output.find("\rpage 1") != std::string::npos) {
      kill(pid, signal);
      signalled = true;
    }
    if (width.resized != 0 && !resized &&
        run.output.find(width.resize_after) != std::string::npos) {
      size.ws_col = width.resized;
      ioctl(master, TIOCSWINSZ, &size);
      if (resized_at != nullptr) *resized_at = run.output.size();
      resized = true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fd = {master, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ADD_FAILURE() << "gatesync did not finish within 60 s on the terminal";
      kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the child and its terminal are gone
    run.output.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The terminal output without the progress line: every "\r…\x1b[K" drawing
// or erase taken out, and the terminal's "\r\n" turned back into "\n".
std::string WithoutProgress(const std::string& output) {
  const std::string stripped =
      std::regex_replace(output, std::regex("\r[^\r\n]*\x1b\\[K"), "");
  return std::regex_replace(stripped, std::regex("\r\n"), "\n");
}

// Every drawn line is taken back (redrawn or erased) before anything else
// reaches the terminal; returns the first offending spot, or "".
std::string OutputAfterALine(const std::string& output) {
  for (size_t at = output.find("\x1b[K"); at != std::string::npos;
       at = output.find("\x1b[K", at + 1)) {
    const bool erase = at > 0 && output[at - 1] == '\r';
    if (!erase && output.compare(at + 3, 1, "\r") != 0) {
      return output.substr(at > 60 ? at - 60 : 0, 120);
    }
  }
  return "";
}

// Every status line drawn in `output` from offset `from` on: the texts between
// "\r" and "\x1b[K", erases left out.
std::vector<std::string> DrawnLines(const std::string& output, size_t from = 0) {
  std::vector<std::string> lines;
  const std::string tail = output.substr(from);
  const std::regex drawn("\r([^\r\n]+)\x1b\\[K");
  for (auto it = std::sregex_iterator(tail.begin(), tail.end(), drawn);
       it != std::sregex_iterator(); ++it) {
    lines.push_back((*it)[1]);
  }
  return lines;
}

// Columns on the terminal: one a character.
size_t Columns(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string Config(const MockGateway& gateway, const std::string& out, const std::string& secret,
                   bool debug, int page_size = 100) {
  return R"({"oauth2_config": {"client_id": "demo-id", "client_secret": ")" + secret +
         R"(", "base_url": ")" + gateway.base_url() + R"(", "debug": )" +
         (debug ? "true" : "false") + R"(},
            "api_config": {"api_path": "/api/students", "page_size": )" +
         std::to_string(page_size) + R"(},
            "output_file": ")" + out + "\"}";
}

TEST(ProgressLine, DrawnOnATerminalOnlyAndAlwaysTakenBack) {
  MockGateway gateway({"--rows", "1000", "--table", "plain"});
  ASSERT_TRUE(gateway.ready());
  const struct {
    std::string name, secret, out;
    bool debug;
    std::string last_line;  // "" when it depends on the run
  } cases[] = {
      {"csv", "demo-secret", "out.csv", false, "CSV：同步 1000 条数据\n"},
      {"xlsx", "demo-secret", "out.xlsx", false, "XLSX：同步 1000 条数据\n"},
      {"failed token", "wrong", "out.csv", false, ""},
      {"debug dump", "demo-secret", "out.csv", true, "CSV：同步 1000 条数据\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string cfg =
        dir.Write("cfg.json", Config(gateway, dir.path() + "/" + c.out, c.secret, c.debug));

    const RunResult piped = RunGatesync({"-config", cfg});
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out.find_first_of("\r\x1b"), std::string::npos);
    if (!c.last_line.empty()) {
      ASSERT_GE(piped.out.size(), c.last_line.size());
      EXPECT_EQ(piped.out.substr(piped.out.size() - c.last_line.size()), c.last_line);
    }

    const TerminalRun tty = RunOnTerminal({"-config", cfg});
    EXPECT_EQ(tty.exit_code, piped.exit_code);
    EXPECT_NE(tty.output.find("\rpage 1\x1b[K"), std::string::npos) << tty.output;
    EXPECT_EQ(OutputAfterALine(tty.output), "");
    if (!c.debug) {
      // The line shows until the last line printed, which comes right after the erase.
      const std::string last = piped.out.substr(piped.out.rfind('\n', piped.out.size() - 2) + 1);
      EXPECT_NE(tty.output.find(std::string(kErase) + last.substr(0, last.size() - 1) + "\r\n"),
                std::string::npos)
          << tty.output;
      EXPECT_EQ(WithoutProgress(tty.output), piped.out);
    } else {
      // The debug dump carries the gateway's date, so only its shape can match.
      EXPECT_EQ(std::count(tty.output.begin(), tty.output.end(), '\n'),
                std::count(piped.out.begin(), piped.out.end(), '\n'));
    }
  }
}

TEST(ProgressLine, ErasedWhenTheRunIsStopped) {
  // Page 1 never comes, so the run is always stopped while the line shows.
  MockGateway gateway({"--rows", "10", "--table", "plain", "--delay-ms", "60000"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  const std::string cfg =
      dir.Write("cfg.json", Config(gateway, dir.path() + "/out.csv", "demo-secret", false));
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const TerminalRun tty = RunOnTerminal({"-config", cfg}, signal);
    EXPECT_EQ(tty.exit_code, 128 + signal);
    ASSERT_NE(tty.output.find("\rpage 1\x1b[K"), std::string::npos) << tty.output;
    ASSERT_GE(tty.output.size(), kErase.size());
    EXPECT_EQ(tty.output.substr(tty.output.size() - kErase.size()), kErase) << tty.output;
    EXPECT_FALSE(dir.Exists("out.csv"));
  }
}

TEST(ProgressLine, FitsTheTerminalAndFollowsAResize) {
  // 30 pages of 100 rows, slow enough for several draws.
  MockGateway gateway({"--rows", "3000", "--table", "plain", "--delay-ms", "15"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  const std::string cfg =
      dir.Write("cfg.json", Config(gateway, dir.path() + "/out.csv", "demo-secret", false));
  const std::regex full(
      "page [0-9]+ of 30 · [0-9,]+ of 3,000 rows · [0-9]+ % · [0-9.]+ [KM]iB at [0-9.]+ [KM]iB/s"
      " · [0-9]+:[0-9]{2} left");
  const std::regex rate_kept("page [0-9]+ of 30 · .*[0-9]+ % · .*[0-9.]+ [KM]iB/s"
                             " · [0-9]+:[0-9]{2} left");
  const std::regex narrow("page [0-9]+ of 30 · [0-9]+ % · [0-9]+:[0-9]{2} left");
  const struct {
    const char* name;
    Width width;
    const std::regex* mid_table;  // what every line of a page amid the table reads
  } cases[] = {
      {"120 columns", {120, 0, ""}, &full},
      {"60 columns: the rate stays", {60, 0, ""}, &rate_kept},
      {"40 columns", {40, 0, ""}, &narrow},
      {"from 120 to 40 columns", {120, 40, " rows · "}, &narrow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t resized_at = 0;
    const TerminalRun tty = RunOnTerminal({"-config", cfg}, 0, c.width, &resized_at);
    EXPECT_EQ(tty.exit_code, 0) << tty.output;
    const unsigned short columns = c.width.resized != 0 ? c.width.resized : c.width.columns;
    int mid_table = 0;
    for (const std::string& line : DrawnLines(tty.output, resized_at)) {
      EXPECT_LT(Columns(line), columns) << line;
      // Amid the table: not page 1 before any row, not the last page that
      // ends the table, not the rows written.
      if (line == "page 1" || line.find(" left") == std::string::npos) continue;
      ++mid_table;
      EXPECT_TRUE(std::regex_match(line, *c.mid_table)) << line;
    }
    EXPECT_GT(mid_table, 0) << tty.output;
  }
}

std::string ConfigWith(const MockGateway& gateway, const std::string& out, int parallel,
                       int retries) {
  return R"({"oauth2_config": {"client_id": "demo-id", "client_secret": "demo-secret",
             "base_url": ")" + gateway.base_url() + R"("},
            "api_config": {"api_path": "/api/students", "page_size": 100, "parallel": )" +
         std::to_string(parallel) + R"(, "retries": )" + std::to_string(retries) + R"(},
            "output_file": ")" + out + "\"}";
}

// With pages in flight the line shows the gateway's total as one page at a
// time does.
TEST(ProgressLine, ShowsTheTotalWithPagesInFlight) {
  MockGateway gateway({"--rows", "3000", "--table", "plain", "--delay-ms", "15"});
  ASSERT_TRUE(gateway.ready());
  TempDir dir;
  const std::string cfg = dir.Write("cfg.json", ConfigWith(gateway, dir.path() + "/out.csv", 4, 0));
  const TerminalRun tty = RunOnTerminal({"-config", cfg});
  EXPECT_EQ(tty.exit_code, 0) << tty.output;
  const std::regex full(
      "page [0-9]+ of 30 · [0-9,]+ of 3,000 rows · [0-9]+ % · [0-9.]+ [KM]iB at [0-9.]+ [KM]iB/s"
      " · [0-9]+:[0-9]{2} left");
  int mid_table = 0;
  for (const std::string& line : DrawnLines(tty.output)) {
    if (line == "page 1" || line.find(" left") == std::string::npos) continue;
    ++mid_table;
    EXPECT_TRUE(std::regex_match(line, full)) << line;
  }
  EXPECT_GT(mid_table, 0) << tty.output;
}

// A retry's wait counts down second by second, and the time left comes back
// after it, one page at a time and with pages in flight.
TEST(ProgressLine, ARetryWaitCountsDown) {
  for (int parallel : {1, 4}) {
    SCOPED_TRACE("parallel " + std::to_string(parallel));
    // The second data request is told to wait 3 s.
    MockGateway gateway(
        {"--rows", "3000", "--table", "plain", "--delay-ms", "15", "--fail", "2=503:3"});
    ASSERT_TRUE(gateway.ready());
    TempDir dir;
    const std::string cfg =
        dir.Write("cfg.json", ConfigWith(gateway, dir.path() + "/out.csv", parallel, 1));
    const TerminalRun tty = RunOnTerminal({"-config", cfg});
    EXPECT_EQ(tty.exit_code, 0) << tty.output;
    std::vector<std::string> waits;
    bool left_after = false;
    const std::regex waiting("waiting [0-9]+ s to retry page [0-9]+");
    for (const std::string& line : DrawnLines(tty.output)) {
      std::smatch wait;
      if (std::regex_search(line, wait, waiting)) {
        if (waits.empty() || waits.back() != wait.str()) waits.push_back(wait.str());
      } else if (!waits.empty() && line.find(" left") != std::string::npos) {
        left_after = true;
      }
    }
    // With pages in flight the second request may be any of the first pages.
    ASSERT_FALSE(waits.empty()) << tty.output;
    const std::string page = waits.front().substr(waits.front().rfind(' '));
    EXPECT_EQ(waits, (std::vector<std::string>{"waiting 3 s to retry page" + page,
                                               "waiting 2 s to retry page" + page,
                                               "waiting 1 s to retry page" + page}))
        << tty.output;
    EXPECT_TRUE(left_after) << tty.output;
  }
}

}  // namespace
}  // namespace e2e

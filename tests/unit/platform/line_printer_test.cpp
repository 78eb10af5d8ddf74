#include "platform/line_printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A pseudo-terminal 40 columns wide in raw mode, standing for the operator's
// screen: the printer writes both streams to its slave side, and Screen()
// returns every byte that reached it so far. TERM is xterm while it lives.
class Terminal {
 public:
  Terminal() {
    winsize size = {};
    size.ws_row = 24;
    size.ws_col = 40;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "openpty failed";
      return;
    }
    termios mode;
    tcgetattr(slave_, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave_, TCSANOW, &mode);
    out_ = fdopen(dup(slave_), "w");
    // Fully buffered, as stdout is when it is not a terminal.
    setvbuf(out_, nullptr, _IOFBF, 4096);
    if (const char* term = std::getenv("TERM")) saved_term_ = term;
    setenv("TERM", "xterm", 1);
  }
  ~Terminal() {
    if (out_ != nullptr) std::fclose(out_);
    close(slave_);
    close(master_);
    if (saved_term_.empty()) {
      unsetenv("TERM");
    } else {
      setenv("TERM", saved_term_.c_str(), 1);
    }
  }

  void Resize(unsigned short columns) {
    winsize size = {};
    size.ws_row = 24;
    size.ws_col = columns;
    ioctl(master_, TIOCSWINSZ, &size);
  }

  std::FILE* out() const { return out_; }
  int err() const { return slave_; }

  std::string Screen() {
    const int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    char buffer[4096];
    ssize_t n;
    while ((n = read(master_, buffer, sizeof buffer)) > 0) screen_.append(buffer, n);
    fcntl(master_, F_SETFL, flags);
    return screen_;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::FILE* out_ = nullptr;
  std::string saved_term_, screen_;
};

TEST(LinePrinter, EveryOtherOutputStartsOnACleanLine) {
  const struct {
    const char* name;
    void (*print)(console::LinePrinter&);
    std::string after_status;  // what follows the drawn status line
  } cases[] = {
      {"a line on standard output",
       [](console::LinePrinter& p) { p.PrintLine("CSV：同步 3 条数据"); },
       "\r\x1b[KCSV：同步 3 条数据\n"},
      {"a text on standard error",
       [](console::LinePrinter& p) { p.PrintError("usage\n"); }, "\r\x1b[Kusage\n"},
      {"a new status replaces the old one in place",
       [](console::LinePrinter& p) { p.ShowStatus("page 2"); }, "\rpage 2\x1b[K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal terminal;
    console::LinePrinter printer(terminal.out(), terminal.err());
    ASSERT_TRUE(printer.StartStatusLine());
    printer.ShowStatus("page 1");
    c.print(printer);
    int error = -1;
    EXPECT_TRUE(printer.FlushOutput(&error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(terminal.Screen(), "\rpage 1\x1b[K" + c.after_status);
  }
}

TEST(LinePrinter, ErasesOnlyWhatShows) {
  Terminal terminal;
  console::LinePrinter printer(terminal.out(), terminal.err());
  ASSERT_TRUE(printer.StartStatusLine());
  printer.PrintLine("first");
  printer.ShowStatus("page 1");
  printer.PrintLine("second");
  printer.PrintLine("third");  // the line is gone already: nothing to erase
  int error = -1;
  EXPECT_TRUE(printer.FlushOutput(&error));
  EXPECT_EQ(terminal.Screen(), "first\n\rpage 1\x1b[K\r\x1b[Ksecond\nthird\n");
}

TEST(LinePrinter, StandardErrorComesAfterWhatStandardOutputBuffered) {
  // Without a status line too: the usage after "Usage :" must not overtake it.
  Terminal terminal;
  unsetenv("TERM");
  console::LinePrinter printer(terminal.out(), terminal.err());
  EXPECT_FALSE(printer.StartStatusLine());
  printer.PrintLine("Usage :");
  printer.PrintError("  -a string\n");
  printer.ShowStatus("never drawn");
  printer.PrintLine("last");
  int error = -1;
  EXPECT_TRUE(printer.FlushOutput(&error));
  EXPECT_EQ(terminal.Screen(), "Usage :\n  -a string\nlast\n");
}

TEST(LinePrinter, StatusIsCutToTheTerminalWidth) {
  Terminal terminal;
  console::LinePrinter printer(terminal.out(), terminal.err());
  ASSERT_TRUE(printer.StartStatusLine());
  EXPECT_EQ(printer.StatusColumns(), 40);
  const std::string fits(39, 'a'), wide(45, 'b');
  printer.ShowStatus(fits);
  printer.ShowStatus(wide);
  EXPECT_EQ(terminal.Screen(), "\r" + fits + "\x1b[K\r" + std::string(39, 'b') + "\x1b[K");
}

TEST(LinePrinter, StatusCutCountsCharactersAndFollowsAResize) {
  Terminal terminal;
  console::LinePrinter printer(terminal.out(), terminal.err());
  ASSERT_TRUE(printer.StartStatusLine());
  std::string dots;  // 45 characters of two bytes each
  for (int i = 0; i < 45; ++i) dots += "·";
  printer.ShowStatus(dots);
  terminal.Resize(12);
  EXPECT_EQ(printer.StatusColumns(), 12);
  printer.ShowStatus(dots);
  const std::string expected =
      std::string("\r").append(dots, 0, 2 * 39).append("\x1b[K\r").append(dots, 0, 2 * 11) + "\x1b[K";
  EXPECT_EQ(terminal.Screen(), expected);
}

TEST(LinePrinter, OffWhenNotATerminalOrADumbOne) {
  {
    SCOPED_TRACE("a pipe");
    Terminal terminal;  // TERM=xterm
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    console::LinePrinter printer(stdout, pipe_fds[1]);
    EXPECT_FALSE(printer.StartStatusLine());
    close(pipe_fds[0]);
    close(pipe_fds[1]);
  }
  {
    SCOPED_TRACE("TERM=dumb");
    Terminal terminal;
    setenv("TERM", "dumb", 1);
  console::LinePrinter printer(terminal.out(), terminal.err());
    EXPECT_FALSE(printer.StartStatusLine());
  }
}

TEST(LinePrinter, FlushOutputReportsALostLine) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  console::LinePrinter printer(full, -1);
  printer.PrintLine("lost");
  int error = 0;
  EXPECT_FALSE(printer.FlushOutput(&error));
  EXPECT_EQ(error, ENOSPC);
  std::fclose(full);
}

}  // namespace

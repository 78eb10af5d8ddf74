// gatesync: copies every record of one gateway interface into a CSV or XLSX file.
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "g/config.h"
#include "g/run_report.h"
#include "g/sync.h"
#include "platform/flags.h"
#include "platform/interrupt.h"
#include "platform/line_printer.h"
#include "platform/progress.h"
#include "sdk/init.h"

namespace {

// Exit statuses: 0 success (or help), 1 a failed job or configuration,
// 2 a usage error.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The error line the run printed, for its report.
std::string printedError;

// A line lost on standard output (a full disk, say) fails
// the run: the caller must not take silence for success.
int CheckStdout(int status) {
  int err = 0;
  if (console::Printer().FlushOutput(&err)) return status;
  std::string line = "gatesync: write error";
  if (err != 0) line += std::string(": ") + std::strerror(err);
  console::Printer().PrintError(line + "\n");
  if (printedError.empty()) printedError = line;
  return status == 0 ? kExitFailure : status;
}

// Reports a failed job as one line on standard output.
int Failed(const std::string& error) {
  printedError = error;
  console::Printer().PrintLine(error);
  return kExitFailure;
}

// Parses the options and runs the one job they ask for; returns the exit status.
int Run(int argc, char** argv) {
  bool version = false;
  std::string clientId, clientSecret, apiPath, output, cfg;
  flags::FlagSet options(argc > 0 ? argv[0] : "gatesync");
  options.Bool("v", &version, "show version");
  options.String("c", &clientId, "oauth2 client_id");
  options.String("s", &clientSecret, "oauth2 client_secret");
  options.String("a", &apiPath, "api path");
  options.String("o", &output, "output file");
  options.String("config", &cfg, "configuration file");

  std::string error;
  switch (options.Parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), &error)) {
    case flags::FlagSet::Outcome::kParsed:
      break;
    case flags::FlagSet::Outcome::kHelp:
      console::Printer().PrintError(options.Usage());
      return 0;
    case flags::FlagSet::Outcome::kError:
      console::Printer().PrintError(error + "\n" + options.Usage());
      return kExitUsage;
  }

  if (version) {
    console::Printer().PrintLine(g::kVersion);
    return 0;
  }

  base::Status result;
  if (!cfg.empty()) {
    g::ParseConfig(cfg);
    result = g::SyncWithConfig();
  } else if (!apiPath.empty() && !clientSecret.empty() && !clientId.empty() && !output.empty()) {
    result = g::SyncWithoutConfig(clientId, clientSecret, output, apiPath);
  } else {
    console::Printer().PrintLine("参数填写不完整，请填写完整参数");
    console::Printer().PrintLine("Usage :");
    console::Printer().PrintError(options.OptionList());
    return kExitUsage;
  }
  if (!result.ok()) return Failed(result.text());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  interrupt::InstallHandlers();
  progress::Start();
  // Caught here, so that the hidden output file is removed on the way out.
  int status;
  try {
    status = Run(argc, argv);
  } catch (const std::bad_alloc&) {
    status = Failed("out of memory");
  } catch (const std::exception& e) {
    status = Failed(e.what());
  }
  // The shared client goes now, with any thread it runs, not after main.
  sdk::ReleaseOpenAPIClient();
  // The report, when one is asked for, is the last thing the run does.
  return g::FinishRunReport(CheckStdout(status), printedError);
}

/*
 * Keeps one report object for the run and writes its report from one of two threads. Begin ties
 * the counters and the output digest to that object, then starts a thread that blocks on a pipe.
 * Finish writes the report of a run that ended by itself, while a signal number arriving on the
 * pipe makes the thread write the interrupted one. Both paths go through Facts and Write, and so
 * share the counters, the digest and the refused_ flag. Teardown has a fixed order: the hand-off
 * is withdrawn, the thread joined, then the pipes closed.
 */
#include "g/run_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>

#include "g/report_text.h"
#include "g/sync.h"
#include "platform/console_text.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/line_printer.h"
#include "platform/output_digest.h"
#include "platform/output_file.h"
#include "platform/run_counts.h"
#include "platform/thread.h"

namespace g {
namespace {

constexpr int kExitFailure = 1;
// How long an interrupt waits for its report before the process ends anyway.
constexpr int kInterruptReportMs = 10000;
// A previous report larger than this holds no last success we read.
constexpr size_t kMaxPreviousReport = size_t{1} << 20;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class RunReport {
 public:
  RunReport(std::string report_file, std::string output_file)
      : report_file_(std::move(report_file)),
        output_file_(std::move(output_file)),
        started_ms_(NowMs()) {}

  ~RunReport() { StopWriter(); }

  void Begin() {
    stats::Count(&counts_);
    if (digest_.Start().ok()) file::OutputFile::Watch(output_file_, &digest_);
    // Each early return from here on leaves the run without an interrupt report, but Finish still
    // writes the final one. The hand-off is set up last, so that a signal is passed only to a pipe
    // whose reader has been started.
    if (pipe2(notify_, O_CLOEXEC) != 0) return;
    if (pipe2(done_, O_CLOEXEC) != 0) return;
    if (!writer_.Start("report-writer", [this] { WriteOnInterrupt(); }).ok()) return;
    interrupt::HandOffBeforeExit(notify_[1], done_[0], kInterruptReportMs);
  }

  base::Status Check() {
    // When the output is unnamed or fails its own check, this returns success without testing the
    // report file; refused_ keeps its value, so Finish can still write a report of the failed job.
    if (output_file_.empty() || !file::OutputFile::Check(output_file_).ok()) return base::Status();
    base::Status s = file::OutputFile::Check(report_file_);
    refused_ = !s.ok();
    return s;
  }

  int Finish(int exit_status, const std::string& error) {
    {
      interrupt::Held held;  // an interrupt now waits for this report, then replaces it
      file::OutputFile::Watch("", nullptr);
      if (!refused_) {
        ReportFacts facts = Facts(exit_status == 0 ? "ok" : "failed", exit_status);
        if (!error.empty()) facts.error = console::Redact(error);  // as printed: no credential
        uint64_t bytes = 0;
        if (digest_.Result(&bytes, &facts.output_sha256)) facts.output_bytes = bytes;
        if (base::Status s = Write(&facts); !s.ok()) {
          console::Printer().PrintError("gatesync: report_file: " + s.text() + "\n");
          if (exit_status == 0) exit_status = kExitFailure;
        }
      }
    }
    // Outside the block above, because an interrupt held back there is let through when `held`
    // goes, and it still needs the writer thread and both pipes to get its own report.
    StopWriter();
    // The counters are a member of this object, which FinishRunReport destroys next.
    stats::Count(nullptr);
    return exit_status;
  }

 private:
  ReportFacts Facts(const char* status, int exit_status) const {
    ReportFacts f;
    f.version = kVersion;
    f.status = status;
    f.exit_status = exit_status;
    f.started_ms = started_ms_;
    f.finished_ms = NowMs();
    f.output_file = output_file_;
    f.format = outputMode(output_file_);
    f.rows = counts_.rows.load();
    f.pages = counts_.pages.load();
    f.requests = counts_.requests.load();
    f.retries = counts_.retries.load();
    f.tokens = counts_.tokens.load();
    f.bytes_received = counts_.bytes_received.load();
    f.spilled_bytes = counts_.spilled_bytes.load();
    return f;
  }

  // Carries the last success over from the report replaced, then writes.
  base::Status Write(ReportFacts* facts) const {
    const bool metrics = IsMetricsName(report_file_);
    // An "ok" run is its own last success. A failed or interrupted one takes the time from the
    // file it is about to replace, so that file is read before the new one is opened; if it can't
    // be read, the field stays unset.
    if (facts->status == "ok") {
      facts->last_success_ms = facts->finished_ms;
    } else if (std::string previous;
               file::ReadFile(report_file_, kMaxPreviousReport, &previous).ok()) {
      facts->last_success_ms = LastSuccessIn(previous, metrics);
    }
    const std::string text = metrics ? ReportMetrics(*facts) : ReportJson(*facts);
    std::unique_ptr<file::OutputFile> out;
    if (base::Status s = file::OutputFile::Open(report_file_, text.size() + 1, &out); !s.ok()) {
      return s;
    }
    if (base::Status s = out->Write(text); !s.ok()) return s;
    return out->Close();
  }

  // The report-writer thread: waits for an interrupt's number (0: the run
  // ended without one) and writes the interrupted run's report.
  void WriteOnInterrupt() {
    interrupt::Held held;  // interrupts go to the main thread's handler
    unsigned char signo = 0;
    // A read that fails for another reason, or finds end of file, leaves signo at 0 and so counts
    // as a quit.
    while (read(notify_[0], &signo, 1) < 0 && errno == EINTR) {
    }
    if (signo == 0) return;
    // SIGINT, number 2, gives status 130.
    ReportFacts facts = Facts("interrupted", 128 + signo);
    uint64_t bytes = 0;
    if (digest_.ReadyResult(&bytes, &facts.output_sha256)) facts.output_bytes = bytes;
    if (!refused_) {
      if (base::Status s = Write(&facts); !s.ok()) {
        // Straight to the descriptor: the printer's lock may be held by the stopped thread.
        const std::string line = "gatesync: report_file: " + s.text() + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
      }
    }
    // Sent even when the report was refused or could not be written, so that the waiting handler
    // need not sit out kInterruptReportMs.
    const unsigned char answer = 1;
    (void)!::write(done_[1], &answer, 1);
  }

  // Runs from Finish and again from the destructor; the second call finds the thread joined and
  // the descriptors at -1, so it closes nothing twice.
  void StopWriter() {
    interrupt::Held held;
    interrupt::HandOffBeforeExit(-1, -1, 0);
    if (writer_.running()) {
      const unsigned char quit = 0;
      (void)!::write(notify_[1], &quit, 1);
      writer_.Join();
    }
    for (int* fds : {notify_, done_}) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
      }
    }
  }

  const std::string report_file_;
  const std::string output_file_;
  const int64_t started_ms_;
  std::atomic<bool> refused_{false};  // the report file was refused before the job: no report
  stats::RunCounts counts_;
  file::OutputDigest digest_;
  int notify_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  base::Thread writer_;
};

std::unique_ptr<RunReport> current;

}  // namespace

void BeginRunReport(const GlobalConfig& config) {
  if (config.ReportFile.empty() || current != nullptr) return;
  current = std::make_unique<RunReport>(config.ReportFile, config.OutputFile);
  current->Begin();
}

base::Status CheckRunReport() { return current ? current->Check() : base::Status(); }

int FinishRunReport(int exit_status, const std::string& error) {
  if (!current) return exit_status;
  exit_status = current->Finish(exit_status, error);
  current.reset();
  return exit_status;
}

}  // namespace g

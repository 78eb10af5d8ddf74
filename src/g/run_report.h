// The report of a run (report_file), written as the run's last act whether
// the job succeeded, failed or was interrupted. The run's counts are
// stats::RunCounts, the output's checksum file::OutputDigest; the text is
// g/report_text's. The report replaces the previous one whole (a hidden
// file, then a rename, through file::OutputFile).
//
// An interrupt: the signal handler runs the cleanups (the hidden output file
// goes), then hands the signal to a thread of the report's own
// (`report-writer`, which holds every interrupt back) through a pipe and
// waits, at most ten seconds, for its answer on another
// (interrupt::HandOffBeforeExit). The thread composes and writes the
// interrupted run's report from the counts (lock-free atomics) and a checksum
// already known, takes no lock the stopped main thread may hold, and answers;
// the signal then ends the process with its usual status. The last report
// of a run that ended is written with the interrupts held back; one that
// arrives meanwhile then has the interrupted report replace it.
//
// Thread contract: all three functions on the main thread, in this order.
#pragma once

#include <string>

#include "g/config.h"
#include "platform/status.h"

namespace g {

// Begins the report `config` asks for, if any: the run is counted from now
// on, the output's bytes are hashed as they are written, and an interrupt is
// reported.
void BeginRunReport(const GlobalConfig& config);

// Checks, before the first request and after the output, that the report
// file can be written, as the output is checked; a failure is the job's
// error and no report is written.
base::Status CheckRunReport();

// Writes the report of a run that ends with `exit_status` and, unless empty,
// the error line it printed. Returns the status to end with: a report that
// could not be written prints "gatesync: report_file: REASON" on standard
// error and turns a success into 1.
int FinishRunReport(int exit_status, const std::string& error);

}  // namespace g

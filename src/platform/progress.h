// The progress line: when standard error is a terminal, one status line there
// (platform/line_printer) that redraws itself at most about ten times a
// second while the pages arrive and while the file is written (phase, pages,
// rows, bytes received, rate). The printer erases it before any other output
// and when the process is told to stop. When standard error is not a terminal
// every function here does nothing, so scripts and cron see exactly the
// output they always saw.
//
// The line's state is kept in progress.cpp behind these functions; they are
// meant for the one thread that runs the job.
#pragma once

#include <cstdint>

namespace progress {

// Switches the line on if standard error is a terminal that can move the
// cursor. Call once at the start of main, after interrupt::InstallHandlers.
void Start();

// The paging loop: page `pageNum` has been asked for; a page has arrived
// with `rows` rows in `bytes` bytes.
void PageRequested(int64_t pageNum);
void PageReceived(int64_t rows, int64_t bytes);

// A retry of page `pageNum` (0 for the token request) goes out in `seconds`
// seconds: until the next PageRequested the rate gives way to "waiting N s to
// retry page P".
void RetryWaiting(int64_t pageNum, int64_t seconds);

// The pages kept from now on go to a temporary file.
void PagesToDisk();

// The writers: the file of `totalRows` rows is being written; `rows` rows
// more have been written.
void Writing(int64_t totalRows);
void RowsWritten(int64_t rows);

}  // namespace progress

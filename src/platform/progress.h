// The progress line: when standard error is a terminal, one status line there
// (platform/line_printer) that redraws itself at most about ten times a
// second while the pages arrive and while the file is written: how far, how
// fast and how long still, fitted to the terminal's width at every draw
// (platform/progress_text). The printer erases it before any other output
// and when the process is told to stop. When standard error is not a terminal
// every function here does nothing, so scripts and cron see exactly the
// output they always saw.
//
// The line's state is kept in progress.cpp behind these functions; they are
// meant for the one thread that runs the job.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace progress {

// Switches the line on if standard error is a terminal that can move the
// cursor; its rates and times are read from `clock`. Call once at the start
// of main, after interrupt::InstallHandlers.
void Start(base::Clock* clock = &base::RealClock());
// Whether the line is on.
bool Shown();

// The paging loop: page `pageNum` has been asked for; a page has arrived
// with `rows` rows in `bytes` bytes, asked for with `pageSize` rows a page,
// and said the table holds `totalNum` rows. That total is shown (pages, rows,
// percentage, time left) when it is larger than one page and every page so
// far has said the same, and for as long as the rows do not pass it.
void PageRequested(int64_t pageNum);
void PageReceived(int64_t rows, int64_t bytes, int64_t totalNum, int64_t pageSize);

// A retry of page `pageNum` (0 for the token request) goes out in `seconds`
// seconds: until the next PageRequested the rate gives way to "waiting N s to
// retry page P". Called again as the wait counts down, it redraws at once.
void RetryWaiting(int64_t pageNum, int64_t seconds);

// The pages kept from now on go to a temporary file.
void PagesToDisk();

// The writers: the file of `totalRows` rows is being written; `rows` rows
// more have been written.
void Writing(int64_t totalRows);
void RowsWritten(int64_t rows);

}  // namespace progress

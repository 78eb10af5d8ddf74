// The progress line: when standard error is a terminal, one line there that
// redraws itself in place, at most about ten times a second, while the pages
// arrive and while the file is written (phase, pages, rows, bytes received,
// rate). It is erased before anything else is printed and when the process
// is told to stop. When standard error is not a terminal every function here
// does nothing, so scripts and cron see exactly the output they always saw.
//
// There is one standard error per process, so the line's state is kept in
// progress.cpp behind these functions; they are meant for the one thread
// that runs the job.
#pragma once

#include <cstdint>

namespace progress {

// Switches the line on if standard error is a terminal that can move the
// cursor, and has it erased on SIGINT, SIGTERM and SIGHUP. Call once at the
// start of main, after interrupt::InstallHandlers.
void Start();

// The paging loop: page `pageNum` has been asked for; a page has arrived
// with `rows` rows in `bytes` bytes.
void PageRequested(int64_t pageNum);
void PageReceived(int64_t rows, int64_t bytes);

// The writers: the file of `totalRows` rows is being written; `rows` rows
// more have been written.
void Writing(int64_t totalRows);
void RowsWritten(int64_t rows);

// Erases the line if it shows. Call before printing anything else; the next
// update draws it again.
void Clear();

}  // namespace progress

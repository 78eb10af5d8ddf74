/*
 * Renders rows on a worker thread while the owner still receives pages. PageKept starts the thread
 * at the first page and queues the later ones; Run takes them in order and publishes its position
 * in written_ after each run of rows. Take joins the thread and hands over the sink with that
 * position, from which the caller goes on.
 */
#include "sdk/table_write_ahead.h"

#include <algorithm>
#include <utility>

#include "sdk/row_runs.h"

namespace sdk {

// pages_, failed_ and written_ are destroyed before worker_, so the thread that uses them has to
// be joined first.
TableWriteAhead::~TableWriteAhead() { Stop(); }

void TableWriteAhead::PageKept(const KeptPage& page) {
  if (!started_) {
    started_ = true;
    Start(page);
    return;
  }
  if (worker_.running() == 0) return;  // given up, or never started
  const bool fits = page.bad_row < 0 && (!columns_.empty() ||
                                         std::all_of(page.keys.begin(), page.keys.end(),
                                                     [&](const std::string& key) {
                                                       return header_.column.contains(key);
                                                     }));
  if (!fits) {
    GiveUp();
    return;
  }
  {
    base::MutexLock lock(worker_.mutex());
    // A position in pages_ must equal the one in the row list, where the caller resumes, so a page
    // that does not fit ends the write-ahead instead of being skipped.
    pages_.push_back(page);
  }
  worker_.WakeAll();
}

void TableWriteAhead::Start(const KeptPage& first) {
  if (sink_ == nullptr || first.bad_row >= 0) return;
  BuildTableHeader(columns_, {first.keys.begin(), first.keys.end()}, &header_);
  if (!sink_->OpenReplacement(header_).ok()) {
    sink_.reset();
    return;
  }
  {
    base::MutexLock lock(worker_.mutex());
    pages_.push_back(first);
  }
  if (!worker_.Start("write-ahead", [this] { Run(); }).ok()) sink_.reset();  // removes the file
}

void TableWriteAhead::Run() {
  try {
    Written done;
    for (;;) {
      KeptPage page;
      {
        base::MutexLock lock(worker_.mutex());
        while (!worker_.stopping() && done.page >= pages_.size()) worker_.Wait();
        if (worker_.stopping()) return;
        // Copied under the lock, since a push by the owner may reallocate pages_.
        page = pages_[done.page];
      }
      for (bool page_done = false; !page_done;) {
        const size_t row = done.row;
        const size_t end = RunEnd(page.rows, row, run_input_);
        if (end > row &&
            !sink_->Append(page.text, page.rows.subspan(row, end - row), page.on_disk).ok()) {
          MarkFailed();
          return;
        }
        done.rows += static_cast<int64_t>(end - row);
        // A page without rows is done at once, with end and row both 0 and no append. With 250
        // rows and runs ending at 100, 200 and 250, done.row becomes 100, 200, then 0 on the next
        // page.
        page_done = end == page.rows.size();
        if (page_done) ReleaseRead(page);
        done.page += page_done ? 1 : 0;
        done.row = page_done ? 0 : end;
        base::MutexLock lock(worker_.mutex());
        written_ = done;
        worker_.WakeAll();
        if (worker_.stopping()) return;
      }
    }
  } catch (...) {
    // Marked here for WaitUntilWritten; base::Thread hands the error to Stop.
    MarkFailed();
    throw;
  }
}

void TableWriteAhead::MarkFailed() {
  {
    base::MutexLock lock(worker_.mutex());
    failed_ = true;
  }
  worker_.WakeAll();
}

void TableWriteAhead::Stop() {
  if (worker_.running() == 0) return;
  // Out of memory on the writing thread, say: the usual path writes the
  // table, or reports why not.
  if (!worker_.Stop().ok()) MarkFailed();
}

void TableWriteAhead::GiveUp() {
  Stop();
  sink_.reset();  // removes the hidden file
}

std::unique_ptr<AheadSink> TableWriteAhead::Take(TableFormat format, const Header& header,
                                                 Written* written) {
  if (worker_.running() == 0) return nullptr;
  Stop();
  bool failed;
  {
    base::MutexLock lock(worker_.mutex());
    failed = failed_;
    *written = written_;
  }
  // Rows in the file were laid out under header_, so they can be used only if the final header has
  // the same keys.
  if (failed || format != format_ || header.keys != header_.keys) {
    *written = Written();
    sink_.reset();
    return nullptr;
  }
  return std::move(sink_);
}

TableWriteAhead::Written TableWriteAhead::WaitUntilWritten() {
  if (worker_.running() == 0) return Written();
  base::MutexLock lock(worker_.mutex());
  while (!failed_ && written_.page != pages_.size()) worker_.Wait();
  return failed_ ? Written() : written_;
}

}  // namespace sdk

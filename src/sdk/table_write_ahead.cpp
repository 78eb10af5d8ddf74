#include "sdk/table_write_ahead.h"

#include <algorithm>
#include <utility>

#include "sdk/row_runs.h"

namespace sdk {

TableWriteAhead::~TableWriteAhead() { Stop(); }

void TableWriteAhead::PageKept(const KeptPage& page) {
  if (!started_) {
    started_ = true;
    Start(page);
    return;
  }
  if (!thread_.running()) return;  // given up, or never started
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
    std::lock_guard lock(mutex_);
    pages_.push_back(page);
  }
  changed_.notify_all();
}

void TableWriteAhead::Start(const KeptPage& first) {
  if (sink_ == nullptr || first.bad_row >= 0) return;
  BuildTableHeader(columns_, {first.keys.begin(), first.keys.end()}, &header_);
  if (!sink_->OpenReplacement(header_).ok()) {
    sink_.reset();
    return;
  }
  pages_.push_back(first);
  if (!thread_.Start("write-ahead", [this] { Run(); }).ok()) sink_.reset();  // removes the file
}

void TableWriteAhead::Run() {
  try {
    Written done;
    for (;;) {
      KeptPage page;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || done.page < pages_.size(); });
        if (stop_) return;
        page = pages_[done.page];
      }
      for (bool page_done = false; !page_done;) {
        const size_t row = done.row;
        const size_t end = RunEnd(page.rows, row, run_input_);
        if (end > row &&
            !sink_->Append(page.text, page.rows.subspan(row, end - row), page.on_disk).ok()) {
          std::lock_guard lock(mutex_);
          failed_ = true;
          changed_.notify_all();
          return;
        }
        done.rows += static_cast<int64_t>(end - row);
        page_done = end == page.rows.size();
        if (page_done) ReleaseRead(page);
        done.page += page_done ? 1 : 0;
        done.row = page_done ? 0 : end;
        std::lock_guard lock(mutex_);
        written_ = done;
        changed_.notify_all();
        if (stop_) return;
      }
    }
  } catch (...) {
    // Marked here for WaitUntilWritten; base::Thread hands the error to Stop.
    std::lock_guard lock(mutex_);
    failed_ = true;
    changed_.notify_all();
    throw;
  }
}

void TableWriteAhead::Stop() {
  if (!thread_.running()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // Out of memory on the writing thread, say: the usual path writes the
  // table, or reports why not.
  if (!thread_.Join().ok()) failed_ = true;
}

void TableWriteAhead::GiveUp() {
  Stop();
  sink_.reset();  // removes the hidden file
}

std::unique_ptr<AheadSink> TableWriteAhead::Take(TableFormat format, const Header& header,
                                                 Written* written) {
  if (!thread_.running()) return nullptr;
  Stop();
  if (failed_ || format != format_ || header.keys != header_.keys) {
    sink_.reset();
    return nullptr;
  }
  *written = written_;
  return std::move(sink_);
}

TableWriteAhead::Written TableWriteAhead::WaitUntilWritten() {
  if (!thread_.running()) return Written();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failed_ || written_.page == pages_.size(); });
  return failed_ ? Written() : written_;
}

}  // namespace sdk

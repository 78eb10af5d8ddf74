#include "sdk/table_write_ahead.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace sdk {

namespace {

// Rows are handed to the sink in runs of about this much row text.
constexpr size_t kRunInput = size_t{256} << 10;

}  // namespace

TableWriteAhead::TableWriteAhead(std::unique_ptr<AheadSink> sink) : sink_(std::move(sink)) {}

TableWriteAhead::~TableWriteAhead() { Stop(); }

void TableWriteAhead::PageKept(const KeptPage& page) {
  if (!started_) {
    started_ = true;
    Start(page);
    return;
  }
  if (!thread_.joinable()) return;  // the bet is lost, or was never made
  const bool fits = page.bad_row < 0 && std::all_of(page.keys.begin(), page.keys.end(),
                                                    [&](const std::string& key) {
                                                      return header_.column.contains(key);
                                                    });
  if (!fits) {
    GiveUp();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    pages_.push_back({page.text, page.rows});
  }
  wake_.notify_one();
}

void TableWriteAhead::Start(const KeptPage& first) {
  if (sink_ == nullptr || first.bad_row >= 0) return;
  header_.keys = first.keys;
  std::sort(header_.keys.begin(), header_.keys.end());
  for (size_t i = 0; i < header_.keys.size(); ++i) header_.column.emplace(header_.keys[i], i);
  if (!sink_->Open(header_)) {
    sink_.reset();
    return;
  }
  pages_.push_back({first.text, first.rows});
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    sink_.reset();  // removes the hidden file
  }
}

void TableWriteAhead::Run() {
  try {
    Written done;
    for (;;) {
      PageToWrite page;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || done.page < pages_.size(); });
        if (stop_) return;
        page = pages_[done.page];
      }
      if (page.rows.empty()) ++done.page;
      for (size_t row = done.row; row < page.rows.size();) {
        size_t end = row;
        for (size_t bytes = 0; end < page.rows.size() && bytes < kRunInput; ++end) {
          bytes += page.rows[end].length;
        }
        if (!sink_->Append(page.text, page.rows.subspan(row, end - row))) {
          std::lock_guard lock(mutex_);
          failed_ = true;
          return;
        }
        done.rows += static_cast<int64_t>(end - row);
        row = end;
        if (row == page.rows.size()) {
          ++done.page;
          done.row = 0;
        } else {
          done.row = row;
        }
        std::lock_guard lock(mutex_);
        written_ = done;
        if (stop_) return;
      }
    }
  } catch (...) {
    // Out of memory, say: the usual path writes the table, or reports why not.
    std::lock_guard lock(mutex_);
    failed_ = true;
  }
}

void TableWriteAhead::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void TableWriteAhead::GiveUp() {
  Stop();
  sink_.reset();  // removes the hidden file
}

std::unique_ptr<AheadSink> TableWriteAhead::Take(const Header& header, Written* written) {
  if (!thread_.joinable()) return nullptr;
  Stop();
  if (failed_ || header.keys != header_.keys) {
    sink_.reset();
    return nullptr;
  }
  *written = written_;
  return std::move(sink_);
}

}  // namespace sdk

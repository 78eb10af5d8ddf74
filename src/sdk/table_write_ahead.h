// Writes the table while its pages are still being fetched, so the second
// core renders rows while the first receives them.
//
// The header is the sorted union of the keys of every row, which only the
// last page settles. Rows of a gateway carry the same keys on every page, so
// the header is taken from the first page and the rows are written under it
// as pages arrive, into the output's hidden file. A page that brings a key
// the header lacks (or a row that is not an object) ends the bet: the hidden
// file is removed and the table is written after the fetch as usual. Nothing
// is written ahead where the output would be written in place (a FIFO, a
// device, a file in a directory that takes no new file), since there nothing
// written can be taken back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sdk/parse.h"
#include "sdk/row_list.h"

namespace sdk {

// The file a table is written into ahead of time, in one format.
class AheadSink {
 public:
  virtual ~AheadSink() = default;
  // On the fetching thread, with the first page's header (which stays where
  // it is while the sink lives): opens the output, only where it would be
  // replaced through a hidden file. False: nothing is written ahead.
  virtual bool Open(const Header& header) = 0;
  // On the writing thread: appends the header's record first, then the rows
  // at `rows` of the page text `text`. False: it failed; the usual path
  // reports why.
  virtual bool Append(std::string_view text, std::span<const RowSpan> rows) = 0;
};

class TableWriteAhead : public PageObserver {
 public:
  // Rows written through the sink handed over: every row before row `row` of
  // page `page`, `rows` in all.
  struct Written {
    size_t page = 0;
    size_t row = 0;
    int64_t rows = 0;
  };

  explicit TableWriteAhead(std::unique_ptr<AheadSink> sink);
  // Stops the writing; a sink not handed over is dropped with its file.
  ~TableWriteAhead() override;

  TableWriteAhead(const TableWriteAhead&) = delete;
  TableWriteAhead& operator=(const TableWriteAhead&) = delete;

  // On the fetching thread, for every page kept, in order.
  void PageKept(const KeptPage& page) override;

  // When what was written ahead stands under `header` (the table's final
  // one), stops the writing after the run of rows it is on and hands over
  // the sink. Otherwise drops the sink, file and all, and returns nullptr.
  std::unique_ptr<AheadSink> Take(const Header& header, Written* written);

 private:
  struct PageToWrite {
    std::string_view text;
    std::span<const RowSpan> rows;
  };

  void Start(const KeptPage& first);
  void Run();
  // Ends the bet: stops the thread and drops the sink.
  void GiveUp();
  // Stops the thread after the run of rows it is on.
  void Stop();

  std::unique_ptr<AheadSink> sink_;  // used by the thread while it runs
  bool started_ = false;             // the first page has been seen
  Header header_;                    // from the first page; built in place, never moved
  std::thread thread_;               // joinable while the bet stands

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<PageToWrite> pages_;  // every page kept since the first
  bool stop_ = false;
  bool failed_ = false;
  Written written_;
};

}  // namespace sdk

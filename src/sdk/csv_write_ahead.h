// Writes a CSV table while its pages are still being fetched, so the second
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

#include "platform/output_file.h"
#include "sdk/parse.h"
#include "sdk/row_list.h"

namespace sdk {

class CsvWriteAhead : public PageObserver {
 public:
  // What is in the file handed over: the header line, and every row before
  // row `row` of page `page` (`rows` rows in all).
  struct Written {
    bool header = false;
    size_t page = 0;
    size_t row = 0;
    int64_t rows = 0;
  };

  explicit CsvWriteAhead(std::string filename);
  // Stops the writing; a file not handed over is removed.
  ~CsvWriteAhead() override;

  CsvWriteAhead(const CsvWriteAhead&) = delete;
  CsvWriteAhead& operator=(const CsvWriteAhead&) = delete;

  // On the fetching thread, for every page kept, in order.
  void PageKept(const KeptPage& page) override;

  // When what was written ahead stands under `header` (the table's final
  // one), stops the writing after the row it is on and hands over the file
  // with what it holds. Otherwise removes the file and returns false.
  bool TakeFile(const Header& header, std::unique_ptr<file::OutputFile>* file, Written* written);

 private:
  struct PageToWrite {
    std::string_view text;
    std::span<const RowSpan> rows;
  };

  void Start(const KeptPage& first);
  void Run();
  // Ends the bet: stops the thread and removes the file.
  void GiveUp();
  void Stop();

  const std::string filename_;
  bool active_ = false;  // the bet stands and the thread is writing
  bool over_ = false;    // lost, or never started: nothing more is written ahead
  Header header_;        // from the first page; built in place, never moved

  std::unique_ptr<file::OutputFile> file_;  // written by the thread while it runs
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<PageToWrite> pages_;  // every page kept since the first
  bool stop_ = false;
  bool failed_ = false;  // a write failed: the usual path reports it
  Written written_;
};

}  // namespace sdk

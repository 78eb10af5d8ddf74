// Writes the table while its pages are still being fetched, so that a second
// core renders rows while the first receives them. Measured on 2 cores: 12-29 %
// of a CSV job on loopback, and 10-38 % of a workbook job at 20 ms per page.
//
// The header is the sorted union of the keys of every row, which only the
// last page settles (unless the configuration lists the columns). Rows of a gateway carry the same keys on every page, so
// the header is taken from the first page (the expected header) and the rows
// are written under it as pages arrive, into the output's hidden file. A page
// that brings a key the expected header lacks (or a row that is not an
// object) ends the write-ahead: the hidden file is removed and the table is
// written after the fetch as usual. A page kept on disk leaves the resident
// set once written (ReleaseRead). Nothing is written ahead where the output
// would be written in place (a FIFO, a device, a file in a directory that
// takes no new file), since there nothing written can be taken back.
//
// Thread contract: PageKept, TakeSink, WaitUntilWritten and the destructor
// are called on one thread, the owner's (the fetch and then the table
// writer). The writing thread (base::Worker), started by the first page, is
// the only one to touch sink_ while it runs; the owner touches it before the
// start and after Stop has joined the thread. header_ is written before the
// start and only read afterwards. pages_, failed_ and written_ are shared and
// guarded by the worker's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/progress.h"
#include "platform/status.h"
#include "platform/mutex.h"
#include "platform/worker.h"
#include "sdk/header.h"
#include "sdk/output_options.h"
#include "sdk/row_list.h"
#include "sdk/row_runs.h"

namespace sdk {

enum class TableFormat { kCsv, kXlsx };

// The file a table is written into ahead of time, in one format. A sink type
// also names its format (kFormat) and the row text in each run (kRunInput).
class AheadSink {
 public:
  virtual ~AheadSink() = default;
  // On the owner's thread, with the expected header (which stays where it is
  // while the sink lives): opens the output, only where it is replaced
  // through a hidden file, and writes the header's row.
  virtual base::Status OpenReplacement(const Header& header) = 0;
  // Appends the rows at `rows` of the page text `text`, which lies in the
  // spill file when `on_disk` (KeptPage::on_disk).
  virtual base::Status Append(std::string_view text, std::span<const RowSpan> rows,
                              bool on_disk) = 0;
};

class TableWriteAhead : public PageObserver {
 public:
  // Rows written through the sink: every row before row `row` of page
  // `page`, `rows` in all.
  struct Written {
    size_t page = 0, row = 0;  // where the next row to write stands
    int64_t rows = 0;
  };

  // `columns`: the header the configuration lists, which every page fits;
  // empty for the one the first page's keys make.
  template <typename Sink>
  explicit TableWriteAhead(std::unique_ptr<Sink> sink, std::vector<std::string> columns = {})
      : format_(Sink::kFormat),
        run_input_(Sink::kRunInput),
        columns_(std::move(columns)),
        sink_(std::move(sink)) {}
  // Stops the writing; a sink not handed over is dropped with its file.
  ~TableWriteAhead() override;

  TableWriteAhead(const TableWriteAhead&) = delete;
  TableWriteAhead& operator=(const TableWriteAhead&) = delete;

  // For every page kept, in order.
  void PageKept(const KeptPage& page) override;

  // When the sink is a `Sink` and what it wrote stands under `header` (the
  // table's final one), stops the writing after the run of rows it is on and
  // hands over the sink. Otherwise drops the sink, file and all, and returns
  // nullptr.
  template <typename Sink>
  std::unique_ptr<Sink> TakeSink(const Header& header, Written* written) {
    std::unique_ptr<AheadSink> sink = Take(Sink::kFormat, header, written);
    return std::unique_ptr<Sink>(static_cast<Sink*>(sink.release()));  // of format Sink::kFormat
  }

  // For tests: waits until every page handed to the writing thread is
  // written, and returns what was written; nothing when the write-ahead has
  // ended (never started, given up, or failed). A thread made to fail before
  // its body runs (base::Thread::FailNextStart) is seen only by TakeSink.
  Written WaitUntilWritten();

 private:
  void Start(const KeptPage& first);
  // The writing thread's body.
  void Run();
  std::unique_ptr<AheadSink> Take(TableFormat format, const Header& header, Written* written);
  // Stops the thread after the run of rows it is on; a failure of its body
  // counts as a failed write.
  void Stop();
  // Ends the write-ahead: stops the thread and drops the sink.
  void GiveUp();
  // A write failed: the write-ahead ends, and WaitUntilWritten is told.
  void MarkFailed() EXCLUDES(worker_.mutex());

  const TableFormat format_;
  const size_t run_input_;
  const std::vector<std::string> columns_;
  std::unique_ptr<AheadSink> sink_;
  bool started_ = false;  // the first page has been seen
  Header header_;         // the expected header; built in place, never moved
  base::Worker worker_;   // its thread running while the write-ahead goes on
  std::vector<KeptPage> pages_ GUARDED_BY(worker_.mutex());  // every page kept since the first
  bool failed_ GUARDED_BY(worker_.mutex()) = false;
  Written written_ GUARDED_BY(worker_.mutex());
};

// Writes `rows` under `header` through a `Table` (CsvTable, XlsxTable) and
// leaves it in `*table` for its format's last step: the table `ahead` (when
// given) wrote under `header`, given only the rows it has not written yet
// (it was made with the same `cells` and `settings`), or else a new one
// opened on `filename`.
template <typename Table, typename... Settings>
base::Status WriteTableRows(const RowList& rows, const Header& header, const std::string& filename,
                            TableWriteAhead* ahead, CellValues cells,
                            std::unique_ptr<Table>* table, const Settings&... settings) {
  TableWriteAhead::Written written;
  if (ahead != nullptr) *table = ahead->TakeSink<Table>(header, &written);
  if (*table == nullptr) {
    *table = std::make_unique<Table>(filename, cells, settings...);
    if (base::Status s = (*table)->Open(header); !s.ok()) return s;
  }
  progress::RowsWritten(written.rows);
  base::Status status;
  ForEachRun(rows, written.page, written.row, Table::kRunInput,
             [&](const KeptPage& page, std::span<const RowSpan> run) {
               status = (*table)->Append(page.text, run, page.on_disk);
               if (status.ok()) progress::RowsWritten(static_cast<int64_t>(run.size()));
               return status.ok();
             });
  return status;
}

}  // namespace sdk

// Micro-benchmarks of the hot paths of one job, on the rows the whole-job
// benchmark serves: decoding a page (validation included), rendering and
// writing CSV, and the workbook writer.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_rows.h"
#include "platform/output_file.h"
#include "platform/xlsx.h"
#include "platform/xlsx_row_batch.h"
#include "sdk/api.h"
#include "sdk/csv_rows.h"
#include "sdk/model.h"
#include "sdk/csv_table.h"
#include "sdk/parse.h"

namespace {

constexpr int kPageRows = 10000;

// One response body as the gateway sends it: the envelope around a page.
std::string PageBody(int64_t first_id) {
  std::string body = R"({"errCode":0,"errMsg":"","requestId":"r-1","data":{"totalNum":200000,)"
                     R"("pageSize":10000,"pageNum":1,"rows":[)";
  for (int i = 0; i < kPageRows; ++i) {
    if (i > 0) body.push_back(',');
    mock::AppendBenchRow(first_id + i, &body);
  }
  body += "]}}";
  return body;
}

sdk::RowList Rows(int pages) {
  sdk::RowList rows;
  for (int p = 0; p < pages; ++p) {
    std::string body = PageBody(1 + int64_t{p} * kPageRows);
    sdk::APIResult envelope;
    sdk::DataResult page;
    sdk::RowIndexBuilder index(sdk::kEnvelopeRowsPath);
    if (!sdk::decodeApiResult(body, &envelope, &index).ok()) std::abort();
    sdk::keepDataInPlace(&body, envelope);
    if (!sdk::decodeDataResult(std::move(body), &page, &index).ok()) std::abort();
    rows.Append(std::move(page.Rows));
  }
  return rows;
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir ? dir : "/tmp";
}

std::string TempPath(const std::string& dir, const char* name) {
  return dir + "/gatesync-bench-" + std::to_string(::getpid()) + name;
}

std::string TempPath(const char* name) { return TempPath(TempDir(), name); }

void BM_DecodePage(benchmark::State& state) {
  const std::string body = PageBody(1);
  for (auto _ : state) {
    // Each page arrives into a buffer of its own; copying one in is not decoding.
    state.PauseTiming();
    std::string received = body;
    state.ResumeTiming();
    sdk::APIResult envelope;
    sdk::DataResult page;
    sdk::RowIndexBuilder index(sdk::kEnvelopeRowsPath);  // as the client decodes a page
    if (!sdk::decodeApiResult(received, &envelope, &index).ok()) state.SkipWithError("envelope");
    sdk::keepDataInPlace(&received, envelope);
    if (!sdk::decodeDataResult(std::move(received), &page, &index).ok()) {
      state.SkipWithError("page");
    }
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DecodePage)->Unit(benchmark::kMillisecond);

// The CSV writer of a job: rows rendered on two threads, written in order,
// the file synced and put in place of the last one. Into $TMPDIR (/tmp
// unless set), and into /dev/shm, where the sync costs nothing, to tell the
// writer's own speed from the disk's.
void BM_WriteCsv(benchmark::State& state, const std::string& dir) {
  if (dir.empty()) {
    state.SkipWithError("no such directory");
    return;
  }
  const sdk::RowList rows = Rows(5);
  const std::string path = TempPath(dir, ".csv");
  int64_t bytes = 0;
  for (auto _ : state) {
    if (!sdk::parseRowsToCSV(rows, path).ok()) state.SkipWithError("write");
    state.PauseTiming();
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      std::fseek(f, 0, SEEK_END);
      bytes += std::ftell(f);
      std::fclose(f);
    }
    state.ResumeTiming();
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(bytes);
}
// CPU time is the whole process's: the writer renders on two threads.
BENCHMARK_CAPTURE(BM_WriteCsv, tmpdir, TempDir())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_WriteCsv, dev_shm, ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The floor under BM_WriteCsv: the same bytes, already rendered, written
// through the same output file in chunks of the writer's size, synced and put
// in place of the last one. What the disk allows, with nothing rendered.
void BM_WriteCsvFloor(benchmark::State& state, const std::string& dir) {
  if (dir.empty()) {
    state.SkipWithError("no such directory");
    return;
  }
  const sdk::RowList rows = Rows(5);
  const std::string path = TempPath(dir, ".csv");
  if (!sdk::parseRowsToCSV(rows, path).ok()) std::abort();
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  constexpr size_t kChunk = 170 << 10;  // about what one chunk of rows renders to
  for (auto _ : state) {
    std::unique_ptr<file::OutputFile> file;
    if (!file::OutputFile::Open(path, sdk::CsvTable::kFileBuffer, &file).ok()) state.SkipWithError("open");
    for (size_t at = 0; at < text.size(); at += kChunk) {
      (void)file->Write(std::string_view(text).substr(at, kChunk));
    }
    if (!file->Close().ok()) state.SkipWithError("close");
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_WriteCsvFloor, tmpdir, TempDir())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_WriteCsvFloor, dev_shm, ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Rendering CSV alone, on one thread, in chunks as the writer renders them,
// with each kind of cell values.
void BM_RenderCsv(benchmark::State& state, sdk::CellValues cells) {
  const sdk::RowList rows = Rows(5);
  sdk::Header header;
  if (!sdk::collectHeader(rows, &header).ok()) std::abort();
  sdk::CsvRowRenderer renderer(header, cells);
  std::string out;
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const sdk::KeptPage& page : rows.pages()) {
      for (size_t row = 0; row < page.rows.size(); row += 1000) {
        out.clear();
        renderer.Append(page.text,
                        std::span<const sdk::RowSpan>(page.rows).subspan(
                            row, std::min<size_t>(1000, page.rows.size() - row)),
                        &out);
        bytes += static_cast<int64_t>(out.size());
      }
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK_CAPTURE(BM_RenderCsv, text, sdk::CellValues::kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderCsv, json, sdk::CellValues::kJson)->Unit(benchmark::kMillisecond);

// The workbook writer alone, fed the cell texts of the benchmark rows.
void BM_WorkbookWriter(benchmark::State& state) {
  const sdk::RowList rows = Rows(5);
  sdk::Header header;
  if (!sdk::collectHeader(rows, &header).ok()) std::abort();
  std::vector<std::vector<std::string>> cells;
  sdk::RowFlattener flattener(header);
  for (const sdk::KeptPage& page : rows.pages()) {
    for (const sdk::RowSpan& span : page.rows) {
      std::vector<std::string>& texts = cells.emplace_back();
      for (std::string_view value : flattener.Values(page.text.substr(span.offset, span.length))) {
        texts.push_back(value.empty() ? std::string() : sdk::formatCellText(value));
      }
    }
  }
  const std::string path = TempPath(".xlsx");
  int64_t count = 0;
  for (auto _ : state) {
    std::unique_ptr<xlsx::WorkbookWriter> book;
    if (!xlsx::WorkbookWriter::Create(path, &book).ok()) state.SkipWithError("create");
    int64_t number = 1;
    (void)book->AddRow(number, header.keys);
    // The rows in batches, as the sdk hands them over.
    xlsx::RowBatch batch;
    for (size_t r = 0; r < cells.size(); ++r) {
      batch.BeginRow(++number);
      for (const std::string& text : cells[r]) batch.AddText(text, true);
      if (batch.rows() == 512 || r + 1 == cells.size()) {
        (void)book->AddRows(batch);
        batch.Clear();
      }
    }
    if (!book->Finish().ok()) state.SkipWithError("finish");
    count += static_cast<int64_t>(header.keys.size()) * number;
  }
  std::remove(path.c_str());
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(count),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorkbookWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole XLSX step of a job: flattening and the writer.
void BM_WriteXlsx(benchmark::State& state) {
  const sdk::RowList rows = Rows(5);
  const std::string path = TempPath(".xlsx");
  for (auto _ : state) {
    if (!sdk::parseRowsToXLSX(rows, path).ok()) state.SkipWithError("write");
  }
  std::remove(path.c_str());
  state.counters["cells/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 12.0 * static_cast<double>(rows.size() + 1),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteXlsx)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

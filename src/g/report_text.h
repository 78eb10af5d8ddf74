// The text of a run's report (report_file): a JSON document, or, for a name
// ending in ".prom", gauges in the Prometheus text exposition format for the
// node exporter's textfile collector; and the last success read back from
// the report a new one replaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace g {

// Everything one report says; times are milliseconds since the Unix epoch.
struct ReportFacts {
  std::string version;      // as -v prints it
  std::string status;       // "ok", "failed" or "interrupted"
  int exit_status = 0;      // 128 + the signal's number for an interrupt
  std::optional<std::string> error;  // the job's error line as printed
  int64_t started_ms = 0, finished_ms = 0;
  std::string output_file;  // as configured
  std::string format;       // "csv" or "xlsx"
  int64_t rows = 0, pages = 0, requests = 0, retries = 0, tokens = 0;
  int64_t bytes_received = 0, spilled_bytes = 0;
  std::optional<uint64_t> output_bytes;  // with output_sha256: the file kept
  std::string output_sha256;
  std::optional<int64_t> last_success_ms;
};

// Whether `name` asks for the metrics form: it ends in exactly ".prom".
bool IsMetricsName(std::string_view name);

// The JSON form: one object, members in their documented order, and a line break.
std::string ReportJson(const ReportFacts& facts);

// The metrics form: every gauge with # HELP and # TYPE, labelled output="…".
std::string ReportMetrics(const ReportFacts& facts);

// "2027-01-04T02:00:00.123Z": RFC 3339 in UTC with milliseconds.
std::string Rfc3339Millis(int64_t ms);

// The last success a previous report of the form `metrics` holds; nothing
// when it holds none or does not read as that form.
std::optional<int64_t> LastSuccessIn(std::string_view previous, bool metrics);

}  // namespace g

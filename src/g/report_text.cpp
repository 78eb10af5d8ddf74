/*
 * Renders the facts of a run as a JSON object or as Prometheus gauges, and reads the time of the
 * last success back out of either form. IsMetricsName picks the form from a file name, and
 * LastSuccessIn takes that choice as a flag. Writer and reader have to agree: the JSON reader
 * accepts only the time layout Rfc3339Millis produces, and the metrics reader looks for the same
 * gauge name ReportMetrics writes. Times are Unix milliseconds throughout, converted only at the
 * edges.
 */
#include "g/report_text.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/json.h"
#include "platform/unicode.h"

namespace g {
namespace {

constexpr std::string_view kMetricsSuffix = ".prom";
constexpr std::string_view kLastSuccess = "gatesync_last_success_timestamp_seconds";

// `s` as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
void AppendJsonString(std::string_view s, std::string* out) {
  out->push_back('"');
  while (!s.empty()) {
    const unsigned char c = static_cast<unsigned char>(s[0]);
    // Sequences beyond ASCII are copied whole. The decoder's length also covers an invalid
    // sequence, and has to be at least 1 for the loop to end.
    if (c >= 0x80) {
      const unicode::Decoded d = unicode::DecodeUtf8(s);
      out->append(d.valid ? s.substr(0, d.length) : std::string_view("\xEF\xBF\xBD"));
      s.remove_prefix(d.length);
      continue;
    }
    s.remove_prefix(1);
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          *out += hex;
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

// A label value as the exposition format escapes it: backslash, quote, line feed.
std::string LabelValue(std::string_view s) {
  std::string out;
  // One pass, so a backslash added here is not escaped again.
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out.push_back(c);
  }
  return out;
}

// Milliseconds as seconds with three decimals: "1798941600.123".
std::string Seconds(int64_t ms) {
  const char* sign = ms < 0 ? "-" : "";
  // Negating ms + 1 first keeps INT64_MIN from overflowing. The sign is printed apart because the
  // whole part may be 0: -5 gives "-0.005".
  const uint64_t a = ms < 0 ? static_cast<uint64_t>(-(ms + 1)) + 1 : static_cast<uint64_t>(ms);
  char text[32];
  std::snprintf(text, sizeof text, "%s%llu.%03llu", sign, static_cast<unsigned long long>(a / 1000),
                static_cast<unsigned long long>(a % 1000));
  return text;
}

// Parses "YYYY-MM-DDTHH:MM:SS.mmmZ" exactly.
std::optional<int64_t> ParseRfc3339Millis(std::string_view s) {
  if (s.size() != 24 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != '.' || s[23] != 'Z') {
    return std::nullopt;
  }
  const auto field = [&](size_t at, size_t n, int* v) {
    const auto [end, ec] = std::from_chars(s.data() + at, s.data() + at + n, *v);
    return ec == std::errc() && end == s.data() + at + n;
  };
  int year, mon, day, hour, min, sec, ms;
  if (!field(0, 4, &year) || !field(5, 2, &mon) || !field(8, 2, &day) || !field(11, 2, &hour) ||
      !field(14, 2, &min) || !field(17, 2, &sec) || !field(20, 3, &ms)) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // timegm carries out-of-range fields over instead of failing: 2025-02-30 becomes 2 March.
  // Formatting the result and comparing it with the input catches this.
  const std::time_t t = timegm(&tm);
  if (Rfc3339Millis(static_cast<int64_t>(t) * 1000 + ms) != s) return std::nullopt;  // out of range
  return static_cast<int64_t>(t) * 1000 + ms;
}

std::optional<int64_t> LastSuccessInJson(std::string_view text) {
  std::vector<json::TopMember> members;
  if (!json::ValidateObject(json::TrimJsonSpace(text), &members).ok()) return std::nullopt;
  std::optional<int64_t> found;
  for (const json::TopMember& m : members) {
    std::string scratch;
    if (json::DecodeKey(m.key, &scratch) != "last_success_at") continue;
    // A repeated key starts afresh, so the last one counts, even when it is null and leaves no
    // time.
    found.reset();
    if (m.value.size() >= 2 && m.value.front() == '"') {
      found = ParseRfc3339Millis(m.value.substr(1, m.value.size() - 2));
    }
  }
  return found;
}

// The value of the first sample of the last-success gauge: "NAME{…} 1798941600.123".
std::optional<int64_t> LastSuccessInMetrics(std::string_view text) {
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    // The HELP and TYPE lines begin with "#", so they are passed over here.
    if (!line.starts_with(kLastSuccess)) continue;
    line.remove_prefix(kLastSuccess.size());
    if (!line.empty() && line[0] == '{') {
      // The last brace is the closing one, since a label value such as "a}b.csv" may hold a brace
      // itself.
      const size_t close = line.rfind('}');
      if (close == std::string_view::npos) return std::nullopt;
      line.remove_prefix(close + 1);
    }
    if (line.empty() || line[0] != ' ') return std::nullopt;
    line.remove_prefix(1);
    const size_t space = line.find(' ');  // an optional timestamp follows
    line = line.substr(0, space);
    double seconds = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), seconds);
    // The range test is written as a negation so that NaN, for which both comparisons are false,
    // is refused as well. The upper bound keeps seconds * 1000 far inside int64_t.
    if (ec != std::errc() || end != line.data() + line.size() || !(seconds >= 0 && seconds < 1e13)) {
      return std::nullopt;
    }
    // A fraction such as .123 has no exact double, so plain truncation could lose a millisecond;
    // adding 0.5 rounds instead.
    return static_cast<int64_t>(seconds * 1000 + 0.5);
  }
  return std::nullopt;
}

}  // namespace

bool IsMetricsName(std::string_view name) { return name.ends_with(kMetricsSuffix); }

std::string Rfc3339Millis(int64_t ms) {
  // Rounds down, also below zero, so the milliseconds left over are 0 to 999. For -1 it gives
  // second -1 and 999 ms: 1969-12-31T23:59:59.999Z.
  const int64_t floor_s = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  const std::time_t t = static_cast<std::time_t>(floor_s);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms - floor_s * 1000));
  return text;
}

std::string ReportJson(const ReportFacts& f) {
  std::string out = "{";
  const auto key = [&](std::string_view name) {
    // Only the opening brace has been written when the size is 1, so the first member gets no
    // comma.
    if (out.size() > 1) out += ',';
    out += '"';
    out += name;
    out += "\":";
  };
  const auto text = [&](std::string_view name, std::string_view value) {
    key(name);
    AppendJsonString(value, &out);
  };
  const auto number = [&](std::string_view name, int64_t value) {
    key(name);
    out += std::to_string(value);
  };
  const auto null = [&](std::string_view name) {
    key(name);
    out += "null";
  };
  text("version", f.version);
  text("status", f.status);
  number("exit_status", f.exit_status);
  f.error ? text("error", *f.error) : null("error");
  text("started_at", Rfc3339Millis(f.started_ms));
  text("finished_at", Rfc3339Millis(f.finished_ms));
  key("seconds");
  out += Seconds(f.finished_ms - f.started_ms);
  text("output_file", f.output_file);
  text("format", f.format);
  number("rows", f.rows);
  number("pages", f.pages);
  number("requests", f.requests);
  number("retries", f.retries);
  number("tokens", f.tokens);
  number("bytes_received", f.bytes_received);
  number("spilled_bytes", f.spilled_bytes);
  // Missing values are written as null, so the set of members is the same in each report. The hash
  // is used only when a byte count is present.
  if (f.output_bytes) {
    number("output_bytes", static_cast<int64_t>(*f.output_bytes));
    text("output_sha256", f.output_sha256);
  } else {
    null("output_bytes");
    null("output_sha256");
  }
  f.last_success_ms ? text("last_success_at", Rfc3339Millis(*f.last_success_ms))
                    : null("last_success_at");
  out += "}\n";
  return out;
}

std::string ReportMetrics(const ReportFacts& f) {
  // The trailing space separates the labels from the value in each sample line.
  const std::string label = "{output=\"" + LabelValue(f.output_file) + "\"} ";
  std::string out;
  const auto gauge = [&](std::string_view name, std::string_view help, const std::string& value) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += " gauge\n";
    out += name;
    out += label + value + "\n";
  };
  gauge("gatesync_last_run_success", "Whether the last run succeeded (1) or not (0).",
        f.status == "ok" ? "1" : "0");
  gauge("gatesync_last_run_timestamp_seconds", "When the last run finished, in Unix seconds.",
        Seconds(f.finished_ms));
  // With no known success the gauge is left out, since a 0 would read as a success in 1970.
  if (f.last_success_ms) {
    gauge(kLastSuccess, "When the last successful run finished, in Unix seconds.",
          Seconds(*f.last_success_ms));
  }
  gauge("gatesync_last_run_duration_seconds", "How long the last run took.",
        Seconds(f.finished_ms - f.started_ms));
  gauge("gatesync_last_run_rows", "Rows of the pages the last run handed on.", std::to_string(f.rows));
  gauge("gatesync_last_run_pages", "Pages the last run handed on, the empty last one included.",
        std::to_string(f.pages));
  gauge("gatesync_last_run_requests", "HTTP requests the last run sent, token requests included.",
        std::to_string(f.requests));
  gauge("gatesync_last_run_retries", "Requests the last run sent again after a transient fault.",
        std::to_string(f.retries));
  gauge("gatesync_last_run_bytes_received", "Bytes of the data answers' bodies, after decoding.",
        std::to_string(f.bytes_received));
  if (f.output_bytes) {
    gauge("gatesync_last_run_output_bytes", "Bytes of the output file the last run wrote.",
          std::to_string(*f.output_bytes));
  }
  return out;
}

std::optional<int64_t> LastSuccessIn(std::string_view previous, bool metrics) {
  return metrics ? LastSuccessInMetrics(previous) : LastSuccessInJson(previous);
}

}  // namespace g

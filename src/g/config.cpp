/*
 * Loads the job configuration and shares it: ParseConfig reads the file, trims it, decodes it into
 * a fresh GlobalConfig, fills in the client secret from a second file if one is named, and only
 * then puts the result behind the pointer that Config hands out. A failure on the way ends the
 * process, so a half-filled configuration is not published. decodeConfig checks the syntax first,
 * then binds members to fields, then judges ranges, choices and pairs of keys. Faults travel as
 * byte offsets until TextPlace turns them into a line and a column.
 */
#include "g/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <unordered_set>
#include <vector>

#include "g/sync.h"
#include "platform/console_text.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_binder.h"
#include "platform/line_printer.h"
#include "platform/mutex.h"
#include "platform/quote.h"
#include "platform/time_text.h"
#include "platform/unicode.h"

namespace g {

namespace {

// Guards the pointer alone. The object behind it is const once published, so a reader may use its
// copy of the pointer after letting the lock go.
base::SharedMutex lock;
std::shared_ptr<const GlobalConfig> config GUARDED_BY(lock);

// "YYYY/MM/DD HH:MM:SS parts…" on standard error in local time, then exit 1.
[[noreturn]] void Fatal(std::initializer_list<std::string_view> parts) {
  std::string line = base::FormatTime(std::time(nullptr), "%Y/%m/%d %H:%M:%S", false);
  for (std::string_view part : parts) {
    line += ' ';
    line += part;
  }
  line += '\n';
  console::Printer().PrintError(line);
  std::exit(1);
}

// "NAME must be from LO to HI, not VALUE" (HI of INT64_MAX: "NAME must be LO or more, not VALUE").
base::Status CheckRange(std::string_view name, int64_t value, int64_t lo, int64_t hi) {
  if (value >= lo && value <= hi) return base::Status();
  std::string text(name);
  text += hi == INT64_MAX ? " must be " + std::to_string(lo) + " or more"
                          : " must be from " + std::to_string(lo) + " to " + std::to_string(hi);
  return base::Status::Error(text + ", not " + std::to_string(value));
}

// Sets `*index` to the position of `value` in `choices`, or names the choices.
base::Status CheckChoice(std::string_view name, const std::string& value,
                         std::initializer_list<std::string_view> choices, size_t* index) {
  std::string names;
  size_t i = 0;
  for (std::string_view choice : choices) {
    if (value == choice) {
      *index = i;
      return base::Status();
    }
    // With three choices the joints are an opening quote, then a comma, then "or": "none", "zstd"
    // or "gzip".
    names += (i == 0 ? "\"" : i + 1 == choices.size() ? " or \"" : ", \"") + std::string(choice) + "\"";
    ++i;
  }
  return base::Status::Error(std::string(name) + " must be " + names + ", not \"" +
                             console::ServerText(value) + "\"");
}

// The faults of a "columns" list that was given (`given`: not absent, not null).
base::Status CheckColumns(bool given, const std::vector<std::string>& columns) {
  if (!given) return base::Status();
  if (columns.empty()) return base::Status::Error("columns is empty");
  if (columns.size() > sdk::kMaxListedColumns) {
    return base::Status::Error("columns holds " + std::to_string(columns.size()) +
                               " names, at most " + std::to_string(sdk::kMaxListedColumns));
  }
  // The views point into columns, which stays unchanged meanwhile. Names compare byte for byte, so
  // "ID" and "id" are two columns.
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string at = "columns[" + std::to_string(i) + "]";
    if (columns[i].empty()) return base::Status::Error(at + " is empty");
    if (columns[i].size() > sdk::kMaxColumnName) {
      return base::Status::Error(at + " is longer than " + std::to_string(sdk::kMaxColumnName) +
                                 " bytes");
    }
    if (!seen.insert(columns[i]).second) {
      return base::Status::Error("columns holds " + console::Quote(columns[i]) + " twice");
    }
  }
  return base::Status();
}

}  // namespace

base::Status readConfigFile(const std::string& path, std::string* out) {
  return file::ReadFile(path, kMaxConfigBytes, out);
}

// Values go straight into c as they are bound, so after an error c may hold part of the file, or a
// number that a later check refused. Callers must drop it then.
base::Status decodeConfig(std::string_view text, GlobalConfig* c, DecodeNotes* notes) {
  size_t fault = 0;
  if (base::Status s = json::Validate(text, nullptr, &fault); !s.ok()) {
    // Text that merely stops too early has no offending byte, so no offset is noted. The test
    // depends on the exact wording of the message from json::Validate and must change with it.
    if (notes != nullptr && s.text() != "unexpected end of JSON input") notes->fault = fault;
    return s;
  }
  sdk::OAuth2Config& o = c->OAuth2Config;
  const json::Field oauth2[] = {
      {"client_id", json::String(&o.ClientId)},
      {"client_secret", json::String(&o.ClientSecret)},
      {"client_secret_file", json::String(&o.ClientSecretFile)},
      {"base_url", json::String(&o.BaseUrl)},
      {"scopes", json::Strings(&o.Scopes)},
      {"timeout", json::Int64(&o.Timeout)},
      {"debug", json::Bool(&o.Debug)},
  };
  sdk::APIConfig& a = c->APIConfig;
  const json::Field api[] = {
      {"api_path", json::String(&a.APIPath)},
      {"page_size", json::Int64(&a.PageSize)},
      {"batch_size", json::Int64(&a.BatchSize)},
      {"UpdatedAtField", json::String(&a.UpdatedAtField)},
      {"retries", json::Int64(&a.Retries)},
      {"parallel", json::Int64(&a.Parallel)},
  };
  // The defaults for absent keys. These four are bound as plain strings and turned into enums and
  // flags only after CheckChoice has accepted them.
  std::string cells = "text", empty = "fail", compression = "none", extra = "ignore";
  // "columns" as a list of strings, where null is the same as absent and
  // the empty list is a fault of its own.
  bool columnsGiven = false;
  auto readColumns = [&](std::string_view rest, const json::MemberPlace& place, size_t* length) {
    const std::string_view value = rest.substr(0, json::ValueLength(rest));
    *length = value.size();
    std::vector<std::string>& names = c->Output.Columns;
    // Clearing first means a second reading replaces the earlier list instead of adding to it.
    names.clear();
    columnsGiven = json::KindOf(value) != json::Kind::kNull;
    if (!columnsGiven) return base::Status();
    if (json::KindOf(value) != json::Kind::kArray) return place.Mismatch(value, "list of strings");
    for (json::ElementReader e(value); e.Next();) {
      if (json::KindOf(e.value()) != json::Kind::kString) return place.Mismatch(e.value(), "string");
      names.push_back(json::DecodeString(e.value()));
    }
    return base::Status();
  };
  const json::Field global[] = {
      {"oauth2_config", json::Record("OAuth2Config", oauth2)},
      {"api_config", json::Record("APIConfig", api)},
      {"output_file", json::String(&c->OutputFile)},
      {"report_file", json::String(&c->ReportFile)},
      {"cell_values", json::String(&cells)},
      {"empty_table", json::String(&empty)},
      {"memory_limit_mb", json::Int64(&c->Output.MemoryLimitMB)},
      {"compression", json::String(&compression)},
      {"columns", json::Custom(&readColumns)},
      {"extra_columns", json::String(&extra)},
  };
  json::BindNotes bound;
  const std::string_view value = json::TrimJsonSpace(text);
  if (base::Status s = json::BindRecord(value, "GlobalConfig", global, &bound); !s.ok()) {
    if (notes != nullptr && !bound.mismatch.empty()) {
      // The mismatch is a view into text, so the distance between the two pointers is its offset.
      // It is counted from text, not from the trimmed value.
      notes->fault = static_cast<size_t>(bound.mismatch.data() - text.data());
    }
    return s;
  }
  if (notes != nullptr) {
    for (const json::BindNotes::Unknown& u : bound.unknown) {
      // APIConfig's query parameters, which no file sets: a member of that
      // name is skipped quietly, wherever it stands.
      if (!json::EqualFold(u.key, "params")) notes->unknown.push_back(UnknownKey::Of(u));
    }
  }
  // All eight checks run while the list is built, but the first failure in this order is the one
  // reported: retries of 101 with parallel of 0 complains of retries only. Each index is
  // meaningful only once its check has passed.
  size_t cellsIndex = 0, emptyIndex = 0, compressionIndex = 0, extraIndex = 0;
  for (base::Status s : {CheckRange("api_config.retries", a.Retries, 0, 100),
                         CheckRange("api_config.parallel", a.Parallel, 1, 16),
                         CheckRange("memory_limit_mb", c->Output.MemoryLimitMB, 16, INT64_MAX),
                         CheckChoice("cell_values", cells, {"text", "json"}, &cellsIndex),
                         CheckChoice("empty_table", empty, {"fail", "write"}, &emptyIndex),
                         CheckChoice("compression", compression, {"none", "zstd", "gzip"},
                                     &compressionIndex),
                         CheckColumns(columnsGiven, c->Output.Columns),
                         CheckChoice("extra_columns", extra, {"ignore", "fail"}, &extraIndex)}) {
    if (!s.ok()) return s;
  }
  // Indexed by the position CheckChoice found, so the order must match the names listed there:
  // "zstd" is 1 and picks kZstd.
  constexpr file::Compression kCompressions[] = {file::Compression::kNone, file::Compression::kZstd,
                                                 file::Compression::kGzip};
  c->Output.Compression = kCompressions[compressionIndex];
  if (compressionIndex != 0 && outputMode(c->OutputFile) == "xlsx") {
    return base::Status::Error("compression applies to CSV output; a workbook is compressed already");
  }
  // An empty report_file means no report, so two empty names are no clash.
  if (!c->ReportFile.empty() && c->ReportFile == c->OutputFile) {
    return base::Status::Error("report_file must not name the output_file");
  }
  c->Output.Cells = cellsIndex == 0 ? sdk::CellValues::kText : sdk::CellValues::kJson;
  c->Output.WriteEmptyTable = emptyIndex == 1;
  c->Output.FailOnExtraColumns = extraIndex == 1;
  return base::Status();
}

std::string TextPlace(std::string_view text, size_t offset) {
  // Only the bytes before the fault count. For offset 4 in a text of "{", LF, two spaces and "x",
  // one LF precedes, at offset 1, so the line is 2 and the column 4 - 2 + 1 = 3. With no LF before
  // it, the column is offset + 1.
  const std::string_view before = text.substr(0, offset);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t lineStart = before.rfind('\n');
  const size_t column = offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
  return " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

base::Status loadClientSecretFile(const std::string& cfgPath, sdk::OAuth2Config* o) {
  if (o->ClientSecretFile.empty()) return base::Status();
  const std::string key = "oauth2_config.client_secret_file: ";
  if (!o->ClientSecret.empty()) {
    return base::Status::Error(
        "oauth2_config: client_secret and client_secret_file are both set; keep one");
  }
  const std::filesystem::path name(o->ClientSecretFile);
  // From the configuration file /etc/job/cfg.json the name "secret" becomes /etc/job/secret. A
  // cfgPath without a directory has an empty parent, which leaves the name relative to the working
  // directory.
  const std::string path =
      name.is_absolute() ? name.string() : (std::filesystem::path(cfgPath).parent_path() / name).string();
  std::string secret;
  if (base::Status s = file::ReadFile(path, kMaxSecretFileBytes, &secret); !s.ok()) {
    return base::Status::Error(key + s.text());
  }
  // One line ending goes, no more: "abc" with CR LF becomes "abc", while a second LF, or a CR with
  // no LF after it, stays and is refused below.
  if (secret.ends_with('\n')) {
    secret.pop_back();
    if (secret.ends_with('\r')) secret.pop_back();
  }
  // A second line is a slip (a blank line at the end, say), not part of a secret.
  if (secret.find_first_of("\r\n") != std::string::npos) {
    return base::Status::Error(key + path + " holds more than one line");
  }
  if (secret.empty()) return base::Status::Error(key + path + " is empty");
  // Must come before the move, which leaves secret without a dependable value.
  console::HideSecret(secret);
  o->ClientSecret = std::move(secret);
  return base::Status();
}

void ParseConfig(const std::string& cfg) {
  if (cfg.empty()) Fatal({"use -config to specify configuration file"});
  struct stat st;
  if (::stat(cfg.c_str(), &st) != 0) {
    Fatal({"config file:", cfg, "is not existent. maybe you need `mv cfg.example.json cfg.json`"});
  }
  std::string content;
  if (base::Status s = readConfigFile(cfg, &content); !s.ok()) {
    Fatal({"read config file:", cfg, "fail:", s.text()});
  }
  auto loaded = std::make_shared<GlobalConfig>();
  const std::string_view text = unicode::TrimUnicodeSpace(content);
  DecodeNotes notes;
  if (base::Status s = decodeConfig(text, loaded.get(), &notes); !s.ok()) {
    const std::string place =
        notes.fault ? TextPlace(content, static_cast<size_t>(text.data() - content.data()) + *notes.fault)
                    : "";
    Fatal({"parse config file:", cfg, "fail:", s.text() + place});
  }
  // Runs after decoding because it reads the two secret keys from the result.
  if (base::Status s = loadClientSecretFile(cfg, &loaded->OAuth2Config); !s.ok()) {
    Fatal({"parse config file:", cfg, "fail:", s.text()});
  }
  // Only a file that loaded whole is told of its slips; the run goes on.
  std::string slips;
  for (const UnknownKey& unknown : notes.unknown) slips += unknown.Line(cfg);
  if (loaded->APIConfig.APIPath.empty()) {
    slips += "gatesync: " + cfg + ": api_path is empty; the gateway's root is asked for\n";
  }
  if (!slips.empty()) console::Printer().PrintError(slips);
  // Reading and parsing are done by now, so the lock is held only for the pointer assignment.
  base::WriterLock hold(lock);
  config = std::move(loaded);
}

std::shared_ptr<const GlobalConfig> Config() {
  // The pointer is copied while the lock is held, and the copy keeps its configuration alive even
  // if a later load replaces it. Before the first successful load it is null.
  base::ReaderLock hold(lock);
  return config;
}

}  // namespace g

#include "g/config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <vector>

#include "platform/console_text.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_binder.h"
#include "platform/line_printer.h"
#include "platform/quote.h"
#include "platform/unicode.h"

namespace g {

namespace {

std::shared_mutex lock;
std::shared_ptr<const GlobalConfig> config;

// "YYYY/MM/DD HH:MM:SS parts…" on standard error in local time, then exit 1.
[[noreturn]] void Fatal(std::initializer_list<std::string_view> parts) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string line = stamp;
  for (std::string_view part : parts) {
    line += ' ';
    line += part;
  }
  line += '\n';
  console::PrintError(line);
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

base::Status decodeConfig(std::string_view text, GlobalConfig* c) {
  if (base::Status s = json::Validate(text); !s.ok()) return s;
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
  std::string cells = "text", empty = "fail", extra = "ignore";
  // "columns" as a list of strings, where null is the same as absent and
  // the empty list is a fault of its own.
  bool columnsGiven = false;
  auto readColumns = [&](std::string_view rest, const json::MemberPlace& place, size_t* length) {
    const std::string_view value = rest.substr(0, json::ValueLength(rest));
    *length = value.size();
    std::vector<std::string>& names = c->Output.Columns;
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
      {"cell_values", json::String(&cells)},
      {"empty_table", json::String(&empty)},
      {"memory_limit_mb", json::Int64(&c->Output.MemoryLimitMB)},
      {"columns", json::Custom(&readColumns)},
      {"extra_columns", json::String(&extra)},
  };
  if (base::Status s = json::BindRecord(json::TrimJsonSpace(text), "GlobalConfig", global); !s.ok()) {
    return s;
  }
  size_t cellsIndex = 0, emptyIndex = 0, extraIndex = 0;
  for (base::Status s : {CheckRange("api_config.retries", a.Retries, 0, 100),
                         CheckRange("api_config.parallel", a.Parallel, 1, 16),
                         CheckRange("memory_limit_mb", c->Output.MemoryLimitMB, 16, INT64_MAX),
                         CheckChoice("cell_values", cells, {"text", "json"}, &cellsIndex),
                         CheckChoice("empty_table", empty, {"fail", "write"}, &emptyIndex),
                         CheckColumns(columnsGiven, c->Output.Columns),
                         CheckChoice("extra_columns", extra, {"ignore", "fail"}, &extraIndex)}) {
    if (!s.ok()) return s;
  }
  c->Output.Cells = cellsIndex == 0 ? sdk::CellValues::kText : sdk::CellValues::kJson;
  c->Output.WriteEmptyTable = emptyIndex == 1;
  c->Output.FailOnExtraColumns = extraIndex == 1;
  return base::Status();
}

base::Status loadClientSecretFile(const std::string& cfgPath, sdk::OAuth2Config* o) {
  if (o->ClientSecretFile.empty()) return base::Status();
  const std::string key = "oauth2_config.client_secret_file: ";
  if (!o->ClientSecret.empty()) {
    return base::Status::Error(
        "oauth2_config: client_secret and client_secret_file are both set; keep one");
  }
  const std::filesystem::path name(o->ClientSecretFile);
  const std::string path =
      name.is_absolute() ? name.string() : (std::filesystem::path(cfgPath).parent_path() / name).string();
  std::string secret;
  if (base::Status s = file::ReadFile(path, kMaxSecretFileBytes, &secret); !s.ok()) {
    return base::Status::Error(key + s.text());
  }
  if (secret.ends_with('\n')) {
    secret.pop_back();
    if (secret.ends_with('\r')) secret.pop_back();
  }
  // A second line is a slip (a blank line at the end, say), not part of a secret.
  if (secret.find_first_of("\r\n") != std::string::npos) {
    return base::Status::Error(key + path + " holds more than one line");
  }
  if (secret.empty()) return base::Status::Error(key + path + " is empty");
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
  if (base::Status s = decodeConfig(unicode::TrimUnicodeSpace(content), loaded.get()); !s.ok()) {
    Fatal({"parse config file:", cfg, "fail:", s.text()});
  }
  if (base::Status s = loadClientSecretFile(cfg, &loaded->OAuth2Config); !s.ok()) {
    Fatal({"parse config file:", cfg, "fail:", s.text()});
  }
  std::unique_lock hold(lock);
  config = std::move(loaded);
}

std::shared_ptr<const GlobalConfig> Config() {
  std::shared_lock hold(lock);
  return config;
}

}  // namespace g

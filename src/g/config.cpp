#include "g/config.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/json.h"
#include "platform/output_file.h"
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
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::exit(1);
}

}  // namespace

Status readConfigFile(const std::string& path, std::string* out) {
  out->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::Error("open " + path + ": " + ErrnoText(errno));
  const auto fail = [&](const std::string& why) {
    ::close(fd);
    out->clear();
    return Status::Error("read " + path + ": " + why);
  };
  const std::string tooLarge =
      "the file is larger than the limit of " + std::to_string(kMaxConfigBytes) + " bytes";
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > kMaxConfigBytes) return fail(tooLarge);
    out->reserve(static_cast<size_t>(st.st_size));
  }
  // Pipes and devices tell no size: reading stops one byte past the limit.
  char buf[65536];
  while (true) {
    const size_t want = std::min(sizeof buf, kMaxConfigBytes + 1 - out->size());
    const ssize_t n = ::read(fd, buf, want);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrnoText(errno));
    }
    out->append(buf, static_cast<size_t>(n));
    if (out->size() > kMaxConfigBytes) return fail(tooLarge);
  }
  ::close(fd);
  return Status();
}

namespace {

// Binds the members of the configuration's objects to fields.
class Decoder {
 public:
  Status Global(std::string_view object, GlobalConfig* c) {
    static constexpr std::array<std::string_view, 3> kKeys = {"oauth2_config", "api_config",
                                                              "output_file"};
    for (json::MemberReader m(object); m.Next();) {
      const std::string_view v = m.value();
      Status s;
      switch (json::MatchKey(m.key(), kKeys)) {
        case 0: s = Nested(v, "GlobalConfig", "oauth2_config", "OAuth2Config", [&] {
                  return OAuth2(v, &c->OAuth2Config);
                });
                break;
        case 1: s = Nested(v, "GlobalConfig", "api_config", "APIConfig", [&] {
                  return Api(v, &c->APIConfig);
                });
                break;
        case 2: s = Text(v, "GlobalConfig.output_file", &c->OutputFile); break;
        default: break;
      }
      if (!s.ok()) return s;
    }
    return Status();
  }

 private:
  template <typename F>
  static Status Nested(std::string_view v, std::string_view record, std::string_view key,
                       std::string_view type, F&& decode) {
    const json::Kind kind = json::KindOf(v);
    if (kind == json::Kind::kNull) return Status();
    if (kind != json::Kind::kObject) {
      return json::MismatchError(v, std::string(record) + "." + std::string(key), type);
    }
    return decode();  // a repeated object is applied over the earlier one
  }

  static Status OAuth2(std::string_view object, sdk::OAuth2Config* c) {
    static constexpr std::array<std::string_view, 6> kKeys = {
        "client_id", "client_secret", "base_url", "scopes", "timeout", "debug"};
    const auto at = [](std::string_view key) { return "OAuth2Config.oauth2_config." + std::string(key); };
    for (json::MemberReader m(object); m.Next();) {
      const std::string_view v = m.value();
      Status s;
      switch (json::MatchKey(m.key(), kKeys)) {
        case 0: s = Text(v, at(kKeys[0]), &c->ClientId); break;
        case 1: s = Text(v, at(kKeys[1]), &c->ClientSecret); break;
        case 2: s = Text(v, at(kKeys[2]), &c->BaseUrl); break;
        case 3: s = Texts(v, at(kKeys[3]), &c->Scopes); break;
        case 4: s = Integer(v, at(kKeys[4]), &c->Timeout); break;
        case 5: s = Bool(v, at(kKeys[5]), &c->Debug); break;
        default: break;
      }
      if (!s.ok()) return s;
    }
    return Status();
  }

  static Status Api(std::string_view object, sdk::APIConfig* c) {
    static constexpr std::array<std::string_view, 4> kKeys = {"api_path", "page_size",
                                                              "batch_size", "UpdatedAtField"};
    const auto at = [](std::string_view key) { return "APIConfig.api_config." + std::string(key); };
    for (json::MemberReader m(object); m.Next();) {
      const std::string_view v = m.value();
      Status s;
      switch (json::MatchKey(m.key(), kKeys)) {
        case 0: s = Text(v, at(kKeys[0]), &c->APIPath); break;
        case 1: s = Integer(v, at(kKeys[1]), &c->PageSize); break;
        case 2: s = Integer(v, at(kKeys[2]), &c->BatchSize); break;
        case 3: s = Text(v, at(kKeys[3]), &c->UpdatedAtField); break;
        default: break;
      }
      if (!s.ok()) return s;
    }
    return Status();
  }

  static Status Text(std::string_view v, const std::string& at, std::string* out) {
    switch (json::KindOf(v)) {
      case json::Kind::kNull: return Status();
      case json::Kind::kString: *out = json::DecodeString(v); return Status();
      default: return json::MismatchError(v, at, "string");
    }
  }

  static Status Integer(std::string_view v, const std::string& at, int64_t* out) {
    const json::Kind kind = json::KindOf(v);
    if (kind == json::Kind::kNull) return Status();
    int64_t value;
    if (kind != json::Kind::kNumber || !json::ParseInt64(v, &value)) {
      return json::MismatchError(v, at, "int64");
    }
    *out = value;
    return Status();
  }

  static Status Bool(std::string_view v, const std::string& at, bool* out) {
    if (v == "true" || v == "false") {
      *out = v == "true";
      return Status();
    }
    if (json::KindOf(v) == json::Kind::kNull) return Status();
    return json::MismatchError(v, at, "bool");
  }

  static Status Texts(std::string_view v, const std::string& at, std::vector<std::string>* out) {
    const json::Kind kind = json::KindOf(v);
    if (kind == json::Kind::kNull) {
      out->clear();
      return Status();
    }
    if (kind != json::Kind::kArray) return json::MismatchError(v, at, "list of strings");
    std::vector<std::string> list;
    for (json::ElementReader e(v); e.Next();) {
      if (json::KindOf(e.value()) != json::Kind::kString) {
        return json::MismatchError(e.value(), at, "string");
      }
      list.push_back(json::DecodeString(e.value()));
    }
    *out = std::move(list);
    return Status();
  }
};

}  // namespace

Status decodeConfig(std::string_view text, GlobalConfig* c) {
  if (Status s = json::Validate(text); !s.ok()) return s;
  const std::string_view value = json::TrimSpace(text);
  bool object;
  if (Status s = json::RecordValue(value, "GlobalConfig", &object); !s.ok() || !object) return s;
  return Decoder().Global(value, c);
}

void ParseConfig(const std::string& cfg) {
  if (cfg.empty()) Fatal({"use -config to specify configuration file"});
  struct stat st;
  if (::stat(cfg.c_str(), &st) != 0) {
    Fatal({"config file:", cfg, "is not existent. maybe you need `mv cfg.example.json cfg.json`"});
  }
  std::string content;
  if (Status s = readConfigFile(cfg, &content); !s.ok()) {
    Fatal({"read config file:", cfg, "fail:", s.text()});
  }
  auto loaded = std::make_shared<GlobalConfig>();
  if (Status s = decodeConfig(unicode::TrimSpace(content), loaded.get()); !s.ok()) {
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

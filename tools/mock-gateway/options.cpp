#include "options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>

namespace mock {

const char kUsage[] = R"(usage: mock-gateway [options]
A loopback stand-in for the open-API gateway: an OAuth 2.0 token endpoint
(any path ending in /oauth2/token) and a paged table on every other path.

  --port N                  listen on 127.0.0.1:N (0, the default: a free port);
                            prints "READY <port>" once listening
  --tls-cert F --tls-key F  serve HTTPS with this certificate and key
  --client-id ID            accepted client id (default demo-id)
  --client-secret S         accepted client secret (default demo-secret)
  --auth-styles LIST        accepted client authentication: header, form,
                            both comma-separated (default) or none
  --token-format F          json (default), form or text (form body sent as
                            text/plain)
  --token-type T            token_type member (default bearer; none omits it)
  --expires-in N            expires_in member (default 3600; none omits it;
                            str:N sends it as a JSON string)
  --token-error-status S    answer every token request with status S ...
  --token-error-body TEXT   ... and this raw body
  --token-error-content-type T  its Content-Type (default application/json)
  --rows N                  a synthetic table of N rows
  --table plain|demo|bench  plain: {"id","name","score"}; demo: mixed rows;
                            bench: twelve mixed members in every row
  --cache-pages             keep each rendered page and serve it again as it is,
                            and keep a connection open for any number of requests
  --fixture FILE            rows from a file holding one JSON array
  --page-size-cap N         serve at most N rows per page
  --ignore-page-num         every data request gets the rows of page 1
  --a401ot N                refuse the first N data requests with A401OT
  --page-response K=FILE    answer data page K with the raw response in FILE:
                            a status line (0: drop the connection), header
                            lines, a blank line, the body; may repeat
  --compress                compress pages for clients that accept it
  --delay-ms N              wait N ms before answering each data request
  --log FILE                append one JSON line per request received
  --help                    show this text

Hostile pages:
  --cycle-pages N           page K gets the rows of page ((K-1) mod N)+1, so
                            the pages go round in circles (A, B, A, B… for 2)
  --stamp-pages             every page's data holds a "stamp" member that
                            changes on every request
  --gzip-bomb BYTES         every data page is a gzip body that inflates to
                            BYTES bytes (a valid envelope padded with spaces)
  --zstd-bomb BYTES         the same with zstd
  --huge-page BYTES         page 1 is a body of exactly BYTES bytes, made
                            while it is sent (rows of about 1 KB)
  --huge-page-chunked BYTES the same without Content-Length
)";

namespace {

bool ParseInt(std::string_view text, int64_t* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

Status IntOption(std::string_view name, std::string_view value, int64_t min, int64_t* out) {
  if (!ParseInt(value, out) || *out < min) {
    return Status::Error("--" + std::string(name) + ": bad number \"" + std::string(value) + "\"");
  }
  return Status();
}

Status SetAuthStyles(std::string_view list, Options* o) {
  o->accept_header_auth = o->accept_form_auth = false;
  if (list == "none") return Status();
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view style = list.substr(0, comma);
    if (style == "header") {
      o->accept_header_auth = true;
    } else if (style == "form") {
      o->accept_form_auth = true;
    } else if (!style.empty()) {
      return Status::Error("--auth-styles: unknown style \"" + std::string(style) + "\"");
    }
    list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
  }
  return Status();
}

Status SetExpiresIn(std::string_view value, Options* o) {
  o->expires_in_as_string = false;
  if (value == "none") {
    o->expires_in.clear();
    return Status();
  }
  if (value.starts_with("str:")) {
    o->expires_in_as_string = true;
    o->expires_in = value.substr(4);
    return Status();
  }
  int64_t n;
  if (!ParseInt(value, &n)) return Status::Error("--expires-in: bad value");
  o->expires_in = value;
  return Status();
}

Status SetPageResponse(std::string_view value, Options* o) {
  size_t eq = value.find('=');
  int64_t page;
  if (eq == std::string_view::npos || !ParseInt(value.substr(0, eq), &page)) {
    return Status::Error("--page-response: expected K=FILE");
  }
  o->page_responses[page] = value.substr(eq + 1);
  return Status();
}

Status SetOption(std::string_view name, std::string_view value, Options* o) {
  int64_t n = 0;
  Status s;
  if (HostilePageOptions::TakesValue(name) || HostilePageOptions::IsFlag(name)) {
    s = o->hostile_pages.Set(name, value);
  } else if (name == "port") {
    s = IntOption(name, value, 0, &n);
    if (s.ok() && n > 65535) s = Status::Error("--port: out of range");
    o->port = static_cast<int>(n);
  } else if (name == "tls-cert") {
    o->tls_cert = value;
  } else if (name == "tls-key") {
    o->tls_key = value;
  } else if (name == "client-id") {
    o->client_id = value;
  } else if (name == "client-secret") {
    o->client_secret = value;
  } else if (name == "auth-styles") {
    s = SetAuthStyles(value, o);
  } else if (name == "token-format") {
    if (value == "json") {
      o->token_format = TokenFormat::kJson;
    } else if (value == "form") {
      o->token_format = TokenFormat::kForm;
    } else if (value == "text") {
      o->token_format = TokenFormat::kText;
    } else {
      s = Status::Error("--token-format: expected json, form or text");
    }
  } else if (name == "token-type") {
    o->token_type = value == "none" ? "" : value;
  } else if (name == "expires-in") {
    s = SetExpiresIn(value, o);
  } else if (name == "token-error-status") {
    s = IntOption(name, value, 100, &n);
    if (s.ok() && n > 999) s = Status::Error("--token-error-status: bad status");
    o->token_error_status = static_cast<int>(n);
  } else if (name == "token-error-body") {
    o->token_error_body = value;
  } else if (name == "token-error-content-type") {
    o->token_error_content_type = value;
  } else if (name == "rows") {
    s = IntOption(name, value, 0, &o->rows);
  } else if (name == "table") {
    if (value == "plain") {
      o->table = TableKind::kPlain;
    } else if (value == "demo") {
      o->table = TableKind::kDemo;
    } else if (value == "bench") {
      o->table = TableKind::kBench;
    } else {
      s = Status::Error("--table: expected plain, demo or bench");
    }
  } else if (name == "fixture") {
    o->fixture = value;
  } else if (name == "page-size-cap") {
    s = IntOption(name, value, 0, &o->page_size_cap);
  } else if (name == "a401ot") {
    s = IntOption(name, value, 0, &o->a401ot);
  } else if (name == "page-response") {
    s = SetPageResponse(value, o);
  } else if (name == "delay-ms") {
    s = IntOption(name, value, 0, &n);
    o->delay_ms = static_cast<int>(n);
  } else if (name == "log") {
    o->log = value;
  } else {
    s = Status::Error("unknown option --" + std::string(name));
  }
  return s;
}

bool TakesValue(std::string_view name) {
  if (HostilePageOptions::TakesValue(name)) return true;
  static constexpr std::string_view kNames[] = {"port",
                                                "tls-cert",
                                                "tls-key",
                                                "client-id",
                                                "client-secret",
                                                "auth-styles",
                                                "token-format",
                                                "token-type",
                                                "expires-in",
                                                "token-error-status",
                                                "token-error-body",
                                                "token-error-content-type",
                                                "rows",
                                                "table",
                                                "fixture",
                                                "page-size-cap",
                                                "a401ot",
                                                "page-response",
                                                "delay-ms",
                                                "log"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

bool IsFlag(std::string_view name) {
  return name == "ignore-page-num" || name == "compress" || name == "cache-pages" ||
         name == "help" || HostilePageOptions::IsFlag(name);
}

}  // namespace

Status ParseOptions(int argc, char** argv, Options* options, bool* help) {
  *help = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("--")) {
      return Status::Error("unexpected argument \"" + std::string(arg) + "\"");
    }
    std::string_view name = arg.substr(2);
    std::string_view value;
    size_t eq = name.find('=');
    bool has_value = eq != std::string_view::npos;
    if (has_value) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (bool takes_value; IsHostileOption(name, &takes_value)) {
      if (takes_value && !has_value) {
        if (i + 1 >= argc) return Status::Error("--" + std::string(name) + " needs a value");
        value = argv[++i];
      } else if (!takes_value && has_value) {
        return Status::Error("--" + std::string(name) + " takes no value");
      }
      if (Status s = SetHostileOption(name, value, &options->hostile); !s.ok()) return s;
      continue;
    }
    if (IsFlag(name)) {
      if (has_value) return Status::Error("--" + std::string(name) + " takes no value");
      if (name == "help") *help = true;
      if (name == "ignore-page-num") options->ignore_page_num = true;
      if (name == "compress") options->compress = true;
      if (name == "cache-pages") options->cache_pages = true;
      if (HostilePageOptions::IsFlag(name)) {
        if (Status s = options->hostile_pages.Set(name, ""); !s.ok()) return s;
      }
      continue;
    }
    if (!TakesValue(name)) return Status::Error("unknown option --" + std::string(name));
    if (!has_value) {
      if (i + 1 >= argc) return Status::Error("--" + std::string(name) + " needs a value");
      value = argv[++i];
    }
    Status s = SetOption(name, value, options);
    if (!s.ok()) return s;
  }
  if (options->tls_cert.empty() != options->tls_key.empty()) {
    return Status::Error("--tls-cert and --tls-key go together");
  }
  if (!options->fixture.empty() && options->rows > 0) {
    return Status::Error("--rows and --fixture exclude each other");
  }
  return Status();
}

}  // namespace mock

#include "options.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <string_view>

namespace mock {

namespace {

constexpr std::string_view kIntroduction = R"(usage: mock-gateway [options]
A loopback stand-in for the open-API gateway: an OAuth 2.0 token endpoint
(any path ending in /oauth2/token) and a paged table on every other path.

)";

using Setter = base::Status (*)(std::string_view name, std::string_view value, Options* o);

// One option: its name, the placeholder of its value (empty for a flag), its
// help (lines after the first are indented in the usage) and what it sets.
// An entry without a name starts a section of the usage.
struct OptionRow {
  // Without the leading dashes. It is also handed to the setter, so that a shared helper can name
  // the option in its error.
  std::string_view name;
  // Steers parsing as well as the usage: when empty, "--name=x" is refused; otherwise a missing
  // "=" makes the next argument the value.
  std::string_view value;
  std::string_view help;
  // Null in section rows, which FindOption() never returns.
  Setter set;
};

base::Status BadNumber(std::string_view name, std::string_view value) {
  return base::Status::Error("--" + std::string(name) + ": bad number \"" + std::string(value) + "\"");
}

// The end check refuses trailing text: "12x" converts to 12 but stops before the x. Empty text, a
// leading space or "+", and a number beyond 64 bits fail too; a minus sign is accepted, so a
// caller that needs a lower bound must test it.
bool ParseInt(std::string_view text, int64_t* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// A whole number of at least `min`.
base::Status Number(std::string_view name, std::string_view value, int64_t min, int64_t* out) {
  // `*out` may already hold the refused number when this fails, so callers must go by the status.
  if (!ParseInt(value, out) || *out < min) return BadNumber(name, value);
  return base::Status();
}

// The size of a hostile body: a number, and at least kSmallestHostileBody.
base::Status BodySize(std::string_view name, std::string_view value, int64_t* out) {
  // The minimum of 1 sorts the errors: "0" or "abc" is a bad number, while 100 gets the message
  // that names the smallest size.
  if (base::Status s = Number(name, value, 1, out); !s.ok()) return s;
  // The body builders subtract the envelope's length from the size in unsigned arithmetic, so a
  // size below that length would wrap to a huge fill.
  if (*out < kSmallestHostileBody) {
    return base::Status::Error("--" + std::string(name) + ": at least " +
                         std::to_string(kSmallestHostileBody));
  }
  return base::Status();
}

// The value as it is, into a text option.
template <std::string Options::*member>
base::Status Text(std::string_view, std::string_view value, Options* o) {
  // Copies the text, empty text included. The member is a template argument, not a capture, so
  // that each instance is a plain function that fits Setter.
  o->*member = value;
  return base::Status();
}

// A whole number of 0 or more, into a number option.
template <int64_t Options::*member>
base::Status Count(std::string_view name, std::string_view value, Options* o) {
  return Number(name, value, 0, &(o->*member));
}

// A flag: set when given.
template <bool Options::*member>
base::Status Flag(std::string_view, std::string_view, Options* o) {
  // There is no value to look at: ParseOptions() has already refused "--name=value" for a flag.
  o->*member = true;
  return base::Status();
}

// One of the words of `choices`, which sets `*out` to its value; else
// "--NAME: expected A, B or C".
template <typename T, size_t N>
base::Status Choose(std::string_view name, std::string_view value,
              const std::pair<std::string_view, T> (&choices)[N], T* out) {
  // Collects the words passed over; by the time no choice has matched, it holds the full list for
  // the error.
  std::string words;
  for (size_t i = 0; i < N; ++i) {
    if (choices[i].first == value) {
      *out = choices[i].second;
      return base::Status();
    }
    // With three choices the separators are "", ", " and " or ", which gives "json, form or text".
    words += i == 0 ? "" : i + 1 == N ? " or " : ", ";
    words += choices[i].first;
  }
  return base::Status::Error("--" + std::string(name) + ": expected " + words);
}

// The order of the words here is their order in the error of Choose().
constexpr std::pair<std::string_view, TokenFormat> kTokenFormats[] = {
    {"json", TokenFormat::kJson}, {"form", TokenFormat::kForm}, {"text", TokenFormat::kText}};
constexpr std::pair<std::string_view, TableKind> kTableKinds[] = {
    {"plain", TableKind::kPlain}, {"demo", TableKind::kDemo}, {"bench", TableKind::kBench}};

base::Status SetAuthStyles(std::string_view, std::string_view list, Options* o) {
  // The list replaces the defaults instead of adding to them: "header" alone turns form
  // authentication off.
  o->accept_header_auth = o->accept_form_auth = false;
  // Stands only for the whole value; inside a list, as in "none,form", it is an unknown style.
  if (list == "none") return base::Status();
  while (!list.empty()) {
    size_t comma = list.find(',');
    // Without a comma the count is npos, and substr() takes all that is left.
    std::string_view style = list.substr(0, comma);
    if (style == "header") {
      o->accept_header_auth = true;
    } else if (style == "form") {
      // Empty items are skipped, so "header,,form" and a trailing comma pass, and an empty list
      // accepts neither style, as "none" does.
      o->accept_form_auth = true;
    } else if (!style.empty()) {
      return base::Status::Error("--auth-styles: unknown style \"" + std::string(style) + "\"");
    }
    list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
  }
  return base::Status();
}

base::Status SetExpiresIn(std::string_view, std::string_view value, Options* o) {
  // Undoes an earlier "str:" form when the option is repeated: "str:5" and then "60" ends as the
  // number 60.
  o->expires_in_as_string = false;
  if (value == "none") {
    o->expires_in.clear();
    return base::Status();
  }
  // The text after the prefix is stored unchecked, so a test can send a string that is no number.
  if (value.starts_with("str:")) {
    o->expires_in_as_string = true;
    o->expires_in = value.substr(4);
    return base::Status();
  }
  int64_t n;
  // Parsed only as a check; the member keeps the text as it was typed.
  if (!ParseInt(value, &n)) return base::Status::Error("--expires-in: bad value");
  o->expires_in = value;
  return base::Status();
}

base::Status SetPageResponse(std::string_view, std::string_view value, Options* o) {
  // The first "=" splits, so the file name may hold others: "3=a=b.txt" is page 3 and file
  // "a=b.txt".
  size_t eq = value.find('=');
  int64_t page;
  if (eq == std::string_view::npos || !ParseInt(value.substr(0, eq), &page)) {
    return base::Status::Error("--page-response: expected K=FILE");
  }
  // A later entry for the same page replaces the earlier one. The file is not opened here; the
  // server loads it before it starts to listen.
  o->page_responses[page] = value.substr(eq + 1);
  return base::Status();
}

base::Status SetPageDelay(std::string_view, std::string_view value, Options* o) {
  size_t eq = value.find('=');
  int64_t page, ms;
  if (eq == std::string_view::npos || !ParseInt(value.substr(0, eq), &page) ||
      !ParseInt(value.substr(eq + 1), &ms) || ms < 0 || ms > 3600000) {
    return base::Status::Error("--delay-page: expected K=MS");
  }
  o->page_delays_ms[page] = static_cast<int>(ms);
  return base::Status();
}

const OptionRow kOptions[] = {
    {"port", "N",
     "listen on 127.0.0.1:N (0, the default: a free port);\nprints \"READY <port>\" once listening",
     [](std::string_view name, std::string_view v, Options* o) {
       int64_t n = 0;
       base::Status s = Number(name, v, 0, &n);
       // Compared as a 64-bit number, before the cast to int: 70000 is reported as out of range
       // and not cut to 16 bits.
       if (s.ok() && n > 65535) s = base::Status::Error("--port: out of range");
       o->port = static_cast<int>(n);
       return s;
     }},
    {"tls-cert", "F", "serve HTTPS with this certificate (and --tls-key)",
     Text<&Options::tls_cert>},
    {"tls-key", "F", "the private key of --tls-cert", Text<&Options::tls_key>},
    {"client-id", "ID", "accepted client id (default demo-id)", Text<&Options::client_id>},
    {"client-secret", "S", "accepted client secret (default demo-secret)",
     Text<&Options::client_secret>},
    {"auth-styles", "LIST",
     "accepted client authentication: header, form,\nboth comma-separated (default) or none",
     SetAuthStyles},
    {"token-format", "F", "json (default), form or text (form body sent as\ntext/plain)",
     [](std::string_view name, std::string_view v, Options* o) {
       return Choose(name, v, kTokenFormats, &o->token_format);
     }},
    {"token-type", "T", "token_type member (default bearer; none omits it)",
     [](std::string_view, std::string_view v, Options* o) {
       o->token_type = v == "none" ? "" : v;
       return base::Status();
     }},
    {"expires-in", "N",
     "expires_in member (default 3600; none omits it;\nstr:N sends it as a JSON string)",
     SetExpiresIn},
    {"token-error-status", "S", "answer every token request with status S ...",
     [](std::string_view name, std::string_view v, Options* o) {
       int64_t n = 0;
       base::Status s = Number(name, v, 100, &n);
       if (s.ok() && n > 999) s = base::Status::Error("--token-error-status: bad status");
       o->token_error_status = static_cast<int>(n);
       return s;
     }},
    {"token-error-body", "TEXT", "... and this raw body", Text<&Options::token_error_body>},
    {"token-error-content-type", "T", "its Content-Type (default application/json)",
     Text<&Options::token_error_content_type>},
    {"rows", "N", "a synthetic table of N rows", Count<&Options::rows>},
    {"table", "plain|demo|bench",
     "plain: {\"id\",\"name\",\"score\"}; demo: mixed rows;\nbench: twelve mixed members in every "
     "row",
     [](std::string_view name, std::string_view v, Options* o) {
       return Choose(name, v, kTableKinds, &o->table);
     }},
    {"cache-pages", "",
     "keep each rendered page and serve it again as it is,\nand keep a connection open for any "
     "number of requests",
     Flag<&Options::cache_pages>},
    {"fixture", "FILE", "rows from a file holding one JSON array", Text<&Options::fixture>},
    {"page-size-cap", "N", "serve at most N rows per page", Count<&Options::page_size_cap>},
    {"ignore-page-num", "", "every data request gets the rows of page 1",
     Flag<&Options::ignore_page_num>},
    {"a401ot", "N", "refuse the first N data requests with A401OT", Count<&Options::a401ot>},
    {"page-response", "K=FILE",
     "answer data page K with the raw response in FILE:\na status line (0: drop the connection), "
     "header\nlines, a blank line, the body; may repeat",
     SetPageResponse},
    {"compress", "", "compress pages for clients that accept it", Flag<&Options::compress>},
    {"delay-ms", "N", "wait N ms before answering each data request",
     [](std::string_view name, std::string_view v, Options* o) {
       int64_t n = 0;
       base::Status s = Number(name, v, 0, &n);
       o->delay_ms = static_cast<int>(n);
       return s;
     }},
    {"delay-page", "K=MS", "wait MS ms before answering data page K, instead\nof --delay-ms; may repeat",
     SetPageDelay},
    {"log", "FILE", "append one JSON line per request received", Text<&Options::log>},
    {"help", "", "show this text", Flag<&Options::help>},

    {"", "", "Hostile pages:", nullptr},
    {"cycle-pages", "N",
     "page K gets the rows of page ((K-1) mod N)+1, so\nthe pages go round in circles (A, B, A, "
     "B… for 2)",
     [](std::string_view name, std::string_view v, Options* o) {
       // At least 1, because the page number is taken modulo N: with N = 3, page 5 gets the rows
       // of page (4 mod 3) + 1 = 2.
       return Number(name, v, 1, &o->hostile_pages.cycle);
     }},
    {"stamp-pages", "", "every page's data holds a \"stamp\" member that\nchanges on every request",
     [](std::string_view, std::string_view, Options* o) {
       // Flag<> takes a pointer to a member of Options itself and cannot reach into a nested
       // struct, hence the lambda.
       o->hostile_pages.stamp = true;
       return base::Status();
     }},
    {"gzip-bomb", "BYTES",
     "every data page is a gzip body that inflates to\nBYTES bytes (a valid envelope padded with "
     "spaces)",
     [](std::string_view name, std::string_view v, Options* o) {
       return BodySize(name, v, &o->hostile_pages.gzip_bomb);
     }},
    {"zstd-bomb", "BYTES", "the same with zstd",
     [](std::string_view name, std::string_view v, Options* o) {
       return BodySize(name, v, &o->hostile_pages.zstd_bomb);
     }},
    {"huge-page", "BYTES",
     "page 1 is a body of exactly BYTES bytes, made\nwhile it is sent (rows of about 1 KB)",
     [](std::string_view name, std::string_view v, Options* o) {
       // Both huge-page options write the same size and set the chunked mark each way, so the last
       // one given decides both.
       o->hostile_pages.huge_page_chunked = false;
       return BodySize(name, v, &o->hostile_pages.huge_page);
     }},
    {"huge-page-chunked", "BYTES", "the same without Content-Length",
     [](std::string_view name, std::string_view v, Options* o) {
       o->hostile_pages.huge_page_chunked = true;
       return BodySize(name, v, &o->hostile_pages.huge_page);
     }},

    {"", "", "Faults, by request count (each option may repeat):", nullptr},
    {"fail", "K=FAULT",
     "answer the Kth data request with FAULT: STATUS or\nSTATUS:RETRY_AFTER (a Retry-After value), "
     "drop\n(no answer), cut (a body cut short) or\n401-invalid-token (a Bearer invalid_token "
     "challenge)",
     [](std::string_view name, std::string_view v, Options* o) {
       // The three fault options make the same call; only the name passed along tells them apart.
       return AddFault(name, v, &o->faults);
     }},
    {"fail-token", "K=FAULT", "the same for the Kth token request",
     [](std::string_view name, std::string_view v, Options* o) {
       return AddFault(name, v, &o->faults);
     }},
    {"fail-every", "N=FAULT", "every Nth data request gets FAULT (unless --fail\nnames it)",
     [](std::string_view name, std::string_view v, Options* o) {
       return AddFault(name, v, &o->faults);
     }},

    {"", "", "Hostile answers:", nullptr},
    {"access-token", "TEXT",
     "issue TEXT as the access token every time (any\nbytes: CR LF included)",
     [](std::string_view, std::string_view v, Options* o) {
       // Empty text means no scripted token in HostileOptions, so accepting it would silently turn
       // the option off.
       if (v.empty()) return base::Status::Error("--access-token: empty token");
       o->hostile.access_token = v;
       return base::Status();
     }},
    {"echo-token-request", "",
     "refuse every token request with 401 and a\ntext/plain body echoing its Authorization "
     "header\nand its body",
     [](std::string_view, std::string_view, Options* o) {
       o->hostile.echo_token_request = true;
       return base::Status();
     }},
    {"listen", "ADDR",
     "listen on ADDR instead of 127.0.0.1 (such as\n127.0.0.2, to catch requests sent elsewhere)",
     [](std::string_view, std::string_view v, Options* o) {
       // Only the address changes; the port still comes from --port.
       o->hostile.listen_address = v;
       return base::Status();
     }},
};

const OptionRow* FindOption(std::string_view name) {
  for (const OptionRow& option : kOptions) {
    // Names must match in full, with no abbreviations. The test for an empty name keeps a bare
    // "--" from finding a section row, whose setter is null.
    if (!option.name.empty() && option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace

std::string Usage() {
  // The column where help text starts, counted from 0.
  constexpr size_t kHelpColumn = 28;
  std::string out(kIntroduction);
  for (const OptionRow& option : kOptions) {
    if (option.name.empty()) {
      out += "\n";
      out += option.help;
      out += "\n";
      continue;
    }
    std::string left = "  --";  // built front to back: g++ 12 misreads "literal" + temporary
    left += option.name;
    if (!option.value.empty()) {
      left += ' ';
      left += option.value;
    }
    // At least two spaces part the option from its help. "  --port N" is 10 characters and is
    // padded to 28; "  --token-error-content-type T" is 30 and grows to 32, so its help starts
    // further right.
    left.resize(std::max(left.size() + 2, kHelpColumn), ' ');
    out += left;
    for (char c : option.help) {
      out += c;
      // Indents the lines after the first, which is why help texts in the table hold bare line
      // breaks.
      if (c == '\n') out.append(kHelpColumn, ' ');
    }
    out += "\n";
  }
  return out;
}

// Starts at 1 to skip the program name. When an option that sets a single value is repeated, the
// last one wins.
base::Status ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("--")) {
      return base::Status::Error("unexpected argument \"" + std::string(arg) + "\"");
    }
    std::string_view name = arg.substr(2);
    std::string_view value;
    // Split at the first "=", so that the value may hold more: "--page-response=3=f" has the value
    // "3=f".
    size_t eq = name.find('=');
    bool has_value = eq != std::string_view::npos;
    if (has_value) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionRow* option = FindOption(name);
    if (option == nullptr) return base::Status::Error("unknown option --" + std::string(name));
    if (option->value.empty()) {
      if (has_value) return base::Status::Error("--" + std::string(name) + " takes no value");
    } else if (!has_value) {
      if (i + 1 >= argc) return base::Status::Error("--" + std::string(name) + " needs a value");
      // Takes the next argument whatever it looks like, even one that starts with "--", and steps
      // over it.
      value = argv[++i];
    }
    if (base::Status s = option->set(name, value, options); !s.ok()) return s;
  }
  // True when just one of the two is set.
  if (options->tls_cert.empty() != options->tls_key.empty()) {
    return base::Status::Error("--tls-cert and --tls-key go together");
  }
  // Looks at the row count and not at whether --rows was given, so "--rows 0" may stand beside
  // --fixture.
  if (!options->fixture.empty() && options->rows > 0) {
    return base::Status::Error("--rows and --fixture exclude each other");
  }
  return base::Status();
}

}  // namespace mock

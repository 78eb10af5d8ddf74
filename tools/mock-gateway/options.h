// The mock gateway's command line.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "faults.h"
#include "hostile.h"
#include "hostile_pages.h"
#include "platform/status.h"

namespace mock {

enum class TokenFormat { kJson, kForm, kText };  // text: form body as text/plain
enum class TableKind { kPlain, kDemo, kBench };

struct Options {
  int port = 0;                   // 0: any free port
  std::string tls_cert, tls_key;  // both set: serve HTTPS

  std::string client_id = "demo-id";
  std::string client_secret = "demo-secret";
  bool accept_header_auth = true;  // HTTP Basic
  bool accept_form_auth = true;    // client_id / client_secret form fields

  TokenFormat token_format = TokenFormat::kJson;
  std::string token_type = "bearer";  // empty: member left out
  std::string expires_in = "3600";    // empty: member left out
  bool expires_in_as_string = false;  // JSON "5" instead of 5
  int token_error_status = 0;         // non-zero: every token request fails
  std::string token_error_body;
  std::string token_error_content_type = "application/json";

  int64_t rows = 0;
  TableKind table = TableKind::kPlain;
  std::string fixture;  // JSON array file; replaces --rows

  int64_t page_size_cap = 0;  // 0: no cap
  bool ignore_page_num = false;
  int64_t a401ot = 0;                             // data requests answered with A401OT first
  std::map<int64_t, std::string> page_responses;  // page number -> file
  bool compress = false;                          // offer compressed pages (br, gzip)
  bool cache_pages = false;                       // render each page once, then serve it again
  int delay_ms = 0;
  std::map<int64_t, int> page_delays_ms;  // page number -> ms, instead of delay_ms
  std::string log;

  FaultOptions faults;  // --fail, --fail-token, --fail-every
  HostileOptions hostile;
  HostilePageOptions hostile_pages;
  bool help = false;  // --help: show the usage and end
};

// The usage text: every option with its help.
std::string Usage();

// Fills `options` from the arguments; "--name value" and "--name=value" are
// both accepted.
base::Status ParseOptions(int argc, char** argv, Options* options);

}  // namespace mock

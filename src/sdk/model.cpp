/*
 * Turns one HTTP answer of the gateway into an envelope or an error, then cuts a decoded body down
 * to its data. parseApiResult settles the status and the transport's body error before it hands
 * the body to decodeApiResult, which checks the JSON and binds the envelope's members. The
 * envelope's Data is a view into that body, so the body has to stay where it is until
 * keepDataInPlace has measured the view against it.
 */
#include "sdk/model.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "platform/ascii.h"
#include "platform/console_text.h"
#include "platform/json.h"
#include "platform/json_binder.h"
#include "platform/line_printer.h"

namespace sdk {

namespace {

// "content-type" -> "Content-Type": upper case at the start and after "-".
std::string CanonicalHeaderName(std::string_view name) {
  // Letters inside a part are lowered too, so "x-CA-request-id" and "X-Ca-Request-Id" both give
  // "X-Ca-Request-Id" and share one entry in renderHeaders.
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? AsciiUpper(c) : AsciiLower(c);
    upper = c == '-';
  }
  return out;
}

void WriteLine(std::string_view line) { console::Printer().PrintLine(line); }

}  // namespace

std::string renderHeaders(const http::Response& response) {
  std::map<std::string, std::vector<std::string_view>> byName;
  for (const auto& [name, value] : response.headers) {
    byName[CanonicalHeaderName(name)].push_back(value);
  }
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, values] : byName) {
    if (!first) out += ' ';
    first = false;
    out += name + ":[";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ' ';
      out += values[i];
    }
    out += ']';
  }
  return out + "]";
}

base::Status decodeApiResult(std::string_view body, APIResult* envelope, RowIndexBuilder* rows) {
  // One pass checks the body and finds the envelope's members (and the rows).
  std::vector<json::TopMember> members;
  // Nothing is bound unless the whole body passes, so a malformed body leaves the envelope's
  // fields as they were.
  if (base::Status s = json::ValidateObject(body, &members, rows); !s.ok()) return s;
  const json::Field fields[] = {
      {"errCode", json::Int64(&envelope->ErrCode)},
      {"errMsg", json::String(&envelope->ErrMsg)},
      {"requestId", json::String(&envelope->RequestId)},
      {"data", json::Raw(&envelope->Data)},
  };
  return json::BindRecord(json::TrimJsonSpace(body), members, "APIResult", fields);
}

void keepDataInPlace(std::string* body, const APIResult& envelope) {
  // An empty Data may point nowhere, so no offset is computed from it; the body then shrinks to
  // nothing. For {"data":[1]} the offset is 8 and the size 3: the body is cut to 11 bytes, eight
  // spaces and then [1].
  const size_t start =
      envelope.Data.empty() ? 0 : static_cast<size_t>(envelope.Data.data() - body->data());
  body->resize(start + envelope.Data.size());
  std::fill_n(body->begin(), start, ' ');
}

base::Status parseApiResult(const std::string& url, const http::Response& result, bool debug,
                      APIResult* envelope, RowIndexBuilder* rows) {
  // Everything the server sent is shown escaped, credentials hidden.
  if (debug) {
    WriteLine(http::RedactUrl(url));
    WriteLine(std::to_string(result.status));
    WriteLine(console::ServerText(renderHeaders(result)));
  }
  if (result.status != 200) {
    const std::string_view code = result.Header("X-Ca-Error-Code");
    // The code, not the text, is what HttpGet tests to decide on a new token, so this case must
    // leave before the general message is built.
    if (code == "A401OT") return base::Status::Error(base::Status::Code::kTokenRefused, "A401OT");
    const std::string_view message = result.Header("X-Ca-Error-Message");
    std::string text = "invoke api get fail, X-Ca-Error-Code: " + console::ServerText(code) +
                       ", X-Ca-Error-Message: " + console::ServerTextCut(message) +
                       ",X-Ca-Request-Id: " +
                       console::ServerText(result.Header("X-Ca-Request-Id"));
    // Without the gateway's own words, the status is all there is to go by.
    if (code.empty() && message.empty()) {
      text += " (HTTP " + std::to_string(result.status) +
              (result.redirect_refused ? ", redirect to another origin refused)" : ")");
    }
    return base::Status::Error(std::move(text));
  }
  if (debug) WriteLine(console::ServerText(result.body));
  // Checked before decoding, so that a body cut short is reported as a failed read and not as bad
  // JSON.
  if (!result.body_error.empty()) {
    return base::Status::Error("read getapi response body fail: " + result.body_error);
  }
  if (base::Status s = decodeApiResult(result.body, envelope, rows); !s.ok()) {
    return base::Status::Error("parse getapi response body fail: " + s.text());
  }
  return base::Status();
}

}  // namespace sdk

/*
 * Parses fault options into maps keyed by request number, then counts incoming requests and
 * answers those that match. AddFault fills a FaultOptions, Faults keeps a reference to it and
 * picks the fault for each count, and Apply writes the response. The options must outlive Faults
 * and stay unchanged while requests are served, since the maps are read without a lock.
 */
#include "faults.h"

#include <charconv>
#include <string>

#include "drop_connection.h"

namespace mock {
namespace {

// Succeeds only if the whole text is a number. After a false return `*out` may still have changed:
// "12x" leaves 12 there.
bool ParseInt(std::string_view text, int64_t* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

void Apply(const Fault& fault, const httplib::Request& request, httplib::Response* response) {
  switch (fault.kind) {
    case Fault::Kind::kDrop:
      DropConnection(request);
      response->status = 500;  // never arrives: the connection is shut
      return;
    case Fault::Kind::kCut: {
      // The envelope's start, then the connection ends well before the
      // announced length.
      static const std::string kStart = R"({"errCode":0,"errMsg":"","requestId":"cut","data":{)";
      response->status = 200;
      // The provider runs after Apply has returned, which is why kStart is static.
      response->set_content_provider(
          kStart.size() + 4096, "application/json",
          [](size_t offset, size_t, httplib::DataSink& sink) {
            // The first call sends kStart and returns true. The next one starts at a non-zero
            // offset and returns false, with 4096 announced bytes still unsent.
            if (offset == 0) sink.write(kStart.data(), kStart.size());
            return offset == 0;  // false: the server drops the connection
          });
      return;
    }
    case Fault::Kind::kInvalidToken:
      response->status = 401;
      response->set_header("WWW-Authenticate",
                           R"(Bearer realm="gateway", error="invalid_token", )"
                           R"(error_description="The access token expired")");
      response->set_content("token expired", "text/plain");
      return;
    case Fault::Kind::kStatus:
      response->status = fault.status;
      if (!fault.retry_after.empty()) response->set_header("Retry-After", fault.retry_after);
      response->set_content("unavailable", "text/plain");
      return;
  }
}

}  // namespace

// `*faults` is written only after the whole value has parsed, so an error leaves it as it was.
// Repeating a K replaces its earlier fault.
base::Status AddFault(std::string_view name, std::string_view value, FaultOptions* faults) {
  const auto bad = [name] {
    return base::Status::Error("--" + std::string(name) +
                               ": expected K=STATUS[:RETRY_AFTER], K=drop, K=cut or "
                               "K=401-invalid-token");
  };
  const size_t eq = value.find('=');
  int64_t k = 0;
  // K starts at 1 because the counters are incremented before the lookup; for fail-every, 0 means
  // off.
  if (eq == std::string_view::npos || !ParseInt(value.substr(0, eq), &k) || k < 1) return bad();
  std::string_view what = value.substr(eq + 1);
  Fault fault;
  if (what == "drop") {
    fault.kind = Fault::Kind::kDrop;
  } else if (what == "cut") {
    fault.kind = Fault::Kind::kCut;
  } else if (what == "401-invalid-token") {
    fault.kind = Fault::Kind::kInvalidToken;
  } else {
    const size_t colon = what.find(':');
    int64_t status = 0;
    // Without a colon, substr takes the whole text. "503:30" gives status 503 and the retry text
    // "30", which is kept as written and not checked.
    if (!ParseInt(what.substr(0, colon), &status) || status < 100 || status > 999) return bad();
    fault.status = static_cast<int>(status);
    if (colon != std::string_view::npos) fault.retry_after = what.substr(colon + 1);
  }
  if (name == "fail-every") {
    faults->every = k;
    faults->every_fault = fault;
  } else if (name == "fail-token") {
    faults->token[k] = fault;
  } else {
    faults->data[k] = fault;
  }
  return base::Status();
}

bool Faults::AnswerData(const httplib::Request& request, httplib::Response* response) {
  // The atomic increment gives each request its own number, even across threads.
  const int64_t k = ++data_;
  if (auto fault = options_.data.find(k); fault != options_.data.end()) {
    Apply(fault->second, request, response);
    return true;
  }
  // A fault set for this exact request wins. With every at 3 and a fault for request 6, requests 3
  // and 9 get every_fault and 6 gets its own.
  if (options_.every > 0 && k % options_.every == 0) {
    Apply(options_.every_fault, request, response);
    return true;
  }
  return false;
}

bool Faults::AnswerToken(const httplib::Request& request, httplib::Response* response) {
  const int64_t k = ++token_;
  auto fault = options_.token.find(k);
  if (fault == options_.token.end()) return false;
  Apply(fault->second, request, response);
  return true;
}

}  // namespace mock

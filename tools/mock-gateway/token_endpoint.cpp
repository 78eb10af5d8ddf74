#include "token_endpoint.h"

#include "form_text.h"
#include "json_text.h"
#include "platform/ascii.h"
#include "platform/form.h"

namespace mock {

namespace {

bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualIgnoringCase(s.substr(0, prefix.size()), prefix);
}

void Refuse(int status, const char* error, const char* description, httplib::Response* response) {
  std::string body = "{";
  AppendJsonMember("error", &body);
  AppendJsonString(error, &body);
  AppendJsonMember("error_description", &body);
  AppendJsonString(description, &body);
  body.push_back('}');
  response->status = status;
  response->set_content(body, "application/json");
}

}  // namespace

// The options are held by reference, so they must outlive this object.
TokenEndpoint::TokenEndpoint(const Options& options)
    : options_(options), random_(std::random_device{}()) {}

std::string TokenEndpoint::RandomId(size_t length) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::lock_guard lock(mutex_);
  std::string id;
  // The alphabet has exactly 64 characters, so the remainder reaches each of them and never the
  // terminating zero.
  for (size_t i = 0; i < length; ++i) id.push_back(kAlphabet[random_() % 64]);
  return id;
}

bool TokenEndpoint::IsIssued(std::string_view token) {
  std::lock_guard lock(mutex_);
  return issued_.contains(std::string(token));
}

// A Basic header settles the matter alone: if that style is disabled or its content is malformed,
// the form fields are not tried. Any other Authorization value is ignored and the form decides.
bool TokenEndpoint::ClientAccepted(const httplib::Request& request) const {
  std::string id, secret;
  std::string authorization = request.get_header_value("Authorization");
  if (StartsWithIgnoringCase(authorization, "Basic ")) {
    if (!options_.accept_header_auth) return false;
    std::string pair;
    if (!Base64Decode(authorization.substr(6), &pair)) return false;
    // Splitting comes before unescaping, so an escaped colon in the id survives: "a%3Ab:c" gives
    // id "a:b" and secret "c".
    size_t colon = pair.find(':');
    if (colon == std::string::npos) return false;
    // The client form-encodes id and secret before Basic encoding.
    // A malformed escape stays as it is.
    form::Unescape(pair.substr(0, colon), &id);
    form::Unescape(pair.substr(colon + 1), &secret);
  } else {
    if (!options_.accept_form_auth) return false;
    FormFields form = ParseForm(request.body);
    id = FormValue(form, "client_id");
    secret = FormValue(form, "client_secret");
  }
  return id == options_.client_id && secret == options_.client_secret;
}

std::string TokenEndpoint::TokenBody(const std::string& token) const {
  const Options& o = options_;
  if (o.token_format != TokenFormat::kJson) {
    std::string body = "access_token=" + form::Escape(token);
    if (!o.token_type.empty()) body += "&token_type=" + form::Escape(o.token_type);
    if (!o.expires_in.empty()) body += "&expires_in=" + form::Escape(o.expires_in);
    return body;
  }
  std::string body = "{";
  AppendJsonMember("access_token", &body);
  AppendJsonString(token, &body);
  if (!o.token_type.empty()) {
    AppendJsonMember("token_type", &body);
    AppendJsonString(o.token_type, &body);
  }
  if (!o.expires_in.empty()) {
    AppendJsonMember("expires_in", &body);
    if (o.expires_in_as_string) {
      AppendJsonString(o.expires_in, &body);
    } else {
      body.append(o.expires_in);
    }
  }
  body.push_back('}');
  return body;
}

void TokenEndpoint::Handle(const httplib::Request& request, httplib::Response* response) {
  // The forced error comes before any look at the request, so it wins over the echo setting and
  // even valid credentials get it.
  if (options_.token_error_status != 0) {
    response->status = options_.token_error_status;
    response->set_content(options_.token_error_body, options_.token_error_content_type.c_str());
    return;
  }
  if (options_.hostile.echo_token_request) {
    EchoTokenRequest(request, response);
    return;
  }
  if (FormValue(ParseForm(request.body), "grant_type") != "client_credentials") {
    Refuse(400, "unsupported_grant_type", "grant_type must be client_credentials", response);
    return;
  }
  if (!ClientAccepted(request)) {
    Refuse(401, "invalid_client", "client authentication failed", response);
    return;
  }
  // RandomId locks the same non-recursive mutex, so it has to return before the block below takes
  // the lock.
  std::string token =
      options_.hostile.access_token.empty() ? RandomId(32) : options_.hostile.access_token;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the reply is filled in, so a client can't present a token that IsIssued does
    // not know yet. A fixed configured token is stored once however often it is issued.
    issued_.insert(token);
  }
  const char* type = options_.token_format == TokenFormat::kJson ? "application/json"
                     : options_.token_format == TokenFormat::kForm
                         ? "application/x-www-form-urlencoded"
                         : "text/plain";
  response->status = 200;
  response->set_content(TokenBody(token), type);
}

}  // namespace mock

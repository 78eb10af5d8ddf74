/*
 * Predicts the proxy by repeating libcurl's choice from the environment. ProxyFor asks
 * NoProxyExempts first, then takes the first proxy variable that is set and has libcurl's URL
 * parser split it into host and port. An exempt host, no proxy set and a value that does not parse
 * all give "". The values are views into the environment, not copies.
 */
#include "platform/proxy_env.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <memory>

#include "platform/ascii.h"
#include "platform/url_origin.h"

namespace http {
namespace {

// The variable's value; "" when unset or empty, as libcurl reads it.
std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

// The first of `names` that is set and not empty.
std::string_view FirstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::string_view value = Env(name); !value.empty()) return value;
  }
  return {};
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether the IPv4 address `host` lies in `range` ("10.0.0.1", "10.0.0.0/8").
bool InRange(const std::string& host, std::string range) {
  unsigned bits = 0;
  if (const size_t slash = range.find('/'); slash != std::string::npos) {
    bits = static_cast<unsigned>(std::atoi(range.c_str() + slash + 1));
    range.resize(slash);
  }
  in_addr address{}, network{};
  // A negative length after the slash becomes a huge unsigned number, so it is refused here too.
  if (bits > 32 || inet_pton(AF_INET, host.c_str(), &address) != 1 ||
      inet_pton(AF_INET, range.c_str(), &network) != 1) {
    return false;
  }
  // 0 also stands for a range without a slash, so both compare whole addresses; shifting by 32
  // below would be undefined.
  if (bits == 0 || bits == 32) return address.s_addr == network.s_addr;
  const uint32_t mask = 0xffffffffu << (32 - bits);
  return ((ntohl(address.s_addr) ^ ntohl(network.s_addr)) & mask) == 0;
}

// Whether the host name `name` (trailing dot dropped) is `token` or lies in
// the domain `token`.
bool NameMatches(std::string_view name, std::string_view token) {
  if (token.ends_with('.')) token.remove_suffix(1);
  if (token.starts_with('.')) token.remove_prefix(1);
  if (token.size() == name.size()) return EqualIgnoringCase(token, name);
  return token.size() < name.size() && name[name.size() - token.size() - 1] == '.' &&
         EqualIgnoringCase(token, name.substr(name.size() - token.size()));
}

}  // namespace

bool NoProxyExempts(std::string_view host, std::string_view no_proxy) {
  if (host.empty() || no_proxy.empty()) return false;
  // Only a value that is "*" alone exempts everything; inside a list it is compared like any other
  // name.
  if (no_proxy == "*") return true;
  in_addr ignored{};
  const std::string address(host);
  const bool ipv4 = inet_pton(AF_INET, address.c_str(), &ignored) == 1;
  if (!ipv4 && host.ends_with('.')) host.remove_suffix(1);
  // Names are separated by commas and blanks, in any number.
  const auto separator = [](char c) { return c == ',' || IsBlank(c); };
  for (size_t i = 0; i < no_proxy.size();) {
    while (i < no_proxy.size() && separator(no_proxy[i])) ++i;
    const size_t begin = i;
    while (i < no_proxy.size() && !separator(no_proxy[i])) ++i;
    const std::string_view token = no_proxy.substr(begin, i - begin);
    // Separators at the end of the list leave an empty token, which must match nothing.
    if (!token.empty() && (ipv4 ? InRange(address, std::string(token)) : NameMatches(host, token))) {
      return true;
    }
  }
  return false;
}

std::string ProxyFor(std::string_view scheme, std::string_view host) {
  // An IPv6 address is compared without its brackets, as text.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (NoProxyExempts(host, FirstSet({"no_proxy", "NO_PROXY"}))) return "";
  const std::string_view proxy = scheme == "https" ? FirstSet({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                                   : FirstSet({"http_proxy", "all_proxy", "ALL_PROXY"});
  if (proxy.empty()) return "";
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  // Guessing the scheme lets a bare "proxy.local:3128" parse.
  if (url == nullptr || curl_url_set(url.get(), CURLUPART_URL, std::string(proxy).c_str(),
                                     CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK) {
    return "";
  }
  std::string port = url::Part(url.get(), CURLUPART_PORT);
  if (port.empty()) port = url::Part(url.get(), CURLUPART_SCHEME) == "https" ? "443" : "1080";
  return url::Part(url.get(), CURLUPART_HOST) + ":" + port;
}

}  // namespace http

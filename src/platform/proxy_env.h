// Which proxy a request goes through, decided from the environment exactly as
// libcurl decides it, so that a failure can name the proxy it met. Written
// here because Debian 12's libcurl (7.88) cannot tell whether it used one
// (CURLINFO_USED_PROXY came with 8.7).
//
// libcurl's rules, for a URL of scheme S and host H:
// - no_proxy (else NO_PROXY) exempts H: "*" exempts every host; otherwise it
//   is a list of names separated by commas or blanks. A
//   name matches H itself or a domain H ends in ("example.com" matches
//   "www.example.com", not "nonexample.com"), letter case ignored, a leading
//   and a trailing dot ignored; for an IPv4 address H, a name is an address
//   or a CIDR range ("10.0.0.0/8").
// - otherwise the proxy is S_proxy (for https also HTTPS_PROXY; HTTP_PROXY is
//   never read), else all_proxy, else ALL_PROXY.
// An empty variable counts as unset.
//
// Thread contract: reads the environment, which nothing may change meanwhile.
#pragma once

#include <string>
#include <string_view>

namespace http {

// "HOST:PORT" of the proxy a request to `scheme`://`host` goes through (the
// host as libcurl's URL parser gives it: "[::1]" for an IPv6 address), or ""
// when it goes direct. No credentials of the proxy's URL are shown. A port
// left out is the one libcurl takes: 443 for an https:// proxy, else 1080.
std::string ProxyFor(std::string_view scheme, std::string_view host);

// Whether the no_proxy value `no_proxy` exempts `host` (without brackets).
bool NoProxyExempts(std::string_view host, std::string_view no_proxy);

}  // namespace http

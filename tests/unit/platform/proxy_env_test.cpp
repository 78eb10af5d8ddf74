// The proxy a request goes through, as libcurl picks it from the environment.
#include "platform/proxy_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace {

// Checks which proxy is chosen from the environment and which hosts a no-proxy list exempts, using
// two tables of cases. For the first table, a case's variables are put into the real process
// environment, http::ProxyFor is called, and the earlier values come back as the case ends. The
// second table hands its list straight to http::NoProxyExempts and leaves the environment alone.
// Since the environment belongs to the whole process, the first table relies on its cases running
// one after another.
constexpr const char* kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Sets exactly `values` of the proxy variables for the life of the object,
// the others unset; the old values come back afterwards.
class ProxyEnvironment {
 public:
  // Walks kVariables, not `values`, so a name that is missing from that array is silently not set.
  explicit ProxyEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : kVariables) {
      // Copied into a string before the variable changes, because setenv and unsetenv may
      // invalidate the pointer from getenv. A variable set to "" is saved too, as getenv returns
      // null only for an unset one.
      if (const char* old = std::getenv(name)) old_[name] = old;
      const auto value = values.find(name);
      if (value != values.end()) {
        // The 1 replaces an existing value. An empty value leaves the variable set but empty,
        // which is what the "empty_is_unset" case needs.
        setenv(name, value->second.c_str(), 1);
      } else {
        // Keeps the machine's own proxy settings out of a case: "none" expects "" even where
        // https_proxy is set in the shell.
        unsetenv(name);
      }
    }
  }
  ~ProxyEnvironment() {
    for (const char* name : kVariables) {
      const auto old = old_.find(name);
      if (old != old_.end()) {
        setenv(name, old->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

 private:
  // Holds only the variables that were set; a name absent here is unset again by the destructor.
  std::map<std::string, std::string> old_;
};

struct ProxyCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  std::map<std::string, std::string> env;
  const char* scheme;
  const char* host;
  const char* proxy;  // "" for none
};

class ProxyForTest : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyForTest, FollowsLibcurl) {
  const ProxyCase& c = GetParam();
  // Needs a name: an unnamed temporary would restore the old values before ProxyFor runs.
  ProxyEnvironment env(c.env);
  EXPECT_EQ(http::ProxyFor(c.scheme, c.host), c.proxy);
}

// Several cases set two variables to pin down which wins. In "no_proxy_lower_first", no_proxy is
// "other", which does not match gw.example; NO_PROXY would match but is not consulted, so the
// proxy p:1 stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyForTest,
    testing::Values(
        ProxyCase{"none", {}, "https", "gw.example", ""},
        ProxyCase{"https", {{"https_proxy", "http://p:3128"}}, "https", "gw.example", "p:3128"},
        ProxyCase{"https_upper", {{"HTTPS_PROXY", "http://p:3128"}}, "https", "gw.example", "p:3128"},
        ProxyCase{"lower_first", {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
                  "https", "gw.example", "a:1"},
        ProxyCase{"empty_is_unset", {{"https_proxy", ""}, {"HTTPS_PROXY", "http://b:2"}},
                  "https", "gw.example", "b:2"},
        ProxyCase{"http", {{"http_proxy", "http://p:8080"}}, "http", "gw.example", "p:8080"},
        // HTTP_PROXY is never read (a CGI program's environment sets it from a header).
        ProxyCase{"http_upper_ignored", {{"HTTP_PROXY", "http://p:8080"}}, "http", "gw.example", ""},
        ProxyCase{"other_scheme", {{"https_proxy", "http://p:1"}}, "http", "gw.example", ""},
        ProxyCase{"all", {{"all_proxy", "http://a:1"}, {"ALL_PROXY", "http://b:2"}}, "http",
                  "gw.example", "a:1"},
        ProxyCase{"all_upper", {{"ALL_PROXY", "http://b:2"}}, "https", "gw.example", "b:2"},
        ProxyCase{"scheme_first", {{"all_proxy", "http://a:1"}, {"https_proxy", "http://s:2"}},
                  "https", "gw.example", "s:2"},
        ProxyCase{"credentials_left_out", {{"https_proxy", "http://user:secret@p:3128"}}, "https",
                  "gw.example", "p:3128"},
        ProxyCase{"no_scheme", {{"https_proxy", "p:3128"}}, "https", "gw.example", "p:3128"},
        ProxyCase{"default_port", {{"https_proxy", "http://p"}}, "https", "gw.example", "p:1080"},
        ProxyCase{"https_proxy_port", {{"https_proxy", "https://p"}}, "https", "gw.example", "p:443"},
        ProxyCase{"ipv6_proxy", {{"http_proxy", "http://[::1]:9"}}, "http", "gw.example", "[::1]:9"},
        ProxyCase{"no_proxy_domain", {{"https_proxy", "http://p:1"}, {"no_proxy", "example"}},
                  "https", "gw.example", ""},
        ProxyCase{"no_proxy_upper", {{"https_proxy", "http://p:1"}, {"NO_PROXY", "gw.example"}},
                  "https", "gw.example", ""},
        ProxyCase{"no_proxy_lower_first",
                  {{"https_proxy", "http://p:1"}, {"no_proxy", "other"}, {"NO_PROXY", "gw.example"}},
                  "https", "gw.example", "p:1"},
        ProxyCase{"no_proxy_star", {{"all_proxy", "http://p:1"}, {"no_proxy", "*"}}, "http",
                  "gw.example", ""},
        ProxyCase{"no_proxy_ipv6_as_text", {{"http_proxy", "http://p:1"}, {"no_proxy", "::1"}}, "http",
                  "[::1]", ""},
        ProxyCase{"no_proxy_other_host", {{"http_proxy", "http://p:1"}, {"no_proxy", "localhost"}},
                  "http", "127.0.0.1", "p:1"}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return info.param.name; });

struct NoProxyCase {
  // An IPv6 host is given without brackets here, while the ProxyFor cases write "[::1]".
  const char* host;
  const char* no_proxy;
  bool exempt;
};

class NoProxyTest : public testing::TestWithParam<NoProxyCase> {};

TEST_P(NoProxyTest, MatchesAsLibcurl) {
  const NoProxyCase& c = GetParam();
  // The message shows host and list because this suite has no name generator, so its cases are
  // told apart only by index.
  EXPECT_EQ(http::NoProxyExempts(c.host, c.no_proxy), c.exempt) << c.host << " / " << c.no_proxy;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoProxyTest,
    testing::Values(NoProxyCase{"example.com", "example.com", true},
                    NoProxyCase{"www.example.com", "example.com", true},
                    NoProxyCase{"nonexample.com", "example.com", false},
                    NoProxyCase{"WWW.Example.COM", ".example.com.", true},
                    NoProxyCase{"example.com.", "example.com", true},
                    NoProxyCase{"example.com", "www.example.com", false},
                    NoProxyCase{"b.test", " a.test ,, b.test", true},
                    NoProxyCase{"b.test", "a.test b.test", true},
                    NoProxyCase{"c.test", "*,b.test", false},  // "*" counts only alone
                    NoProxyCase{"10.1.2.3", "10.0.0.0/8", true},
                    NoProxyCase{"11.1.2.3", "10.0.0.0/8", false},
                    NoProxyCase{"127.0.0.1", "127.0.0.1", true},
                    NoProxyCase{"127.0.0.1", "127.0.0.2/32", false},
                    NoProxyCase{"127.0.0.1", "localhost", false},
                    NoProxyCase{"127.0.0.1", "127.0.0.0/33", false},
                    NoProxyCase{"::1", "::1", true},
                    NoProxyCase{"::1", "::/0", false},  // IPv6 hosts compare as text
                    NoProxyCase{"gw", "", false}));

}  // namespace

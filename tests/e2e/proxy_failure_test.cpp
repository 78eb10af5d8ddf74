// A proxy from the environment that fails is named in the job's error line:
// a dead proxy for an http:// gateway, a proxy refusing the tunnel for an
// https:// one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "support/gatesync_run.h"
#include "support/loopback_proxy.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

// Sets the proxy variables to `values` (the others unset) while it lives.
class ProxyVariables {
 public:
  explicit ProxyVariables(const std::map<std::string, std::string>& values) {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY", "HTTPS_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      if (const char* old = std::getenv(name)) old_[name] = old;
      unsetenv(name);
    }
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyVariables() {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY", "HTTPS_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
    for (const auto& [name, value] : old_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> old_;
};

std::string ConfigFor(const std::string& base_url) {
  return R"({"oauth2_config": {"client_id": "demo-id", "client_secret": "demo-secret",
             "base_url": ")" + base_url + R"("},
            "api_config": {"api_path": "/api/students"}, "output_file": "out.csv"})";
}

TEST(ProxyFailure, NamesTheProxy) {
  LoopbackSocket dead(false);
  RefusingProxy forbidding(403);
  LoopbackSocket gateway(false);  // never reached: every request goes to the proxy
  const std::string base = gateway.HostPort();
  const struct {
    const char* name;
    std::string base_url;
    std::map<std::string, std::string> env;
    std::string cause;   // in the line
    std::string ending;  // how the line ends
  } cases[] = {
      {"http gateway, dead proxy", "http://" + base,
       {{"http_proxy", "http://user:secret@" + dead.HostPort()}, {"no_proxy", "localhost"}},
       ": connection refused (Failed to connect to 127.0.0.1 port " + dead.HostPort().substr(10),
       "Couldn't connect to server) (through proxy " + dead.HostPort() + ")\n"},
      {"https gateway, proxy refusing the tunnel", "https://" + base,
       {{"HTTPS_PROXY", "http://" + forbidding.HostPort()}}, ": proxy refused the tunnel (403)",
       ": proxy refused the tunnel (403) (through proxy " + forbidding.HostPort() + ")\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string cfg = dir.Write("cfg.json", ConfigFor(c.base_url));
    RunResult r;
    {
      ProxyVariables env(c.env);
      r = RunGatesync({"-config", cfg}, dir.path());
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find(c.cause), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(c.ending)) << r.out;
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
    EXPECT_FALSE(dir.Exists("out.csv"));
  }
}

}  // namespace
}  // namespace e2e

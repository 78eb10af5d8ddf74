#include "platform/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_proxy.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

using std::chrono::milliseconds;

http::Request Get(std::string url) {
  http::Request request;
  request.url = std::move(url);
  return request;
}

http::Clock::time_point In(milliseconds time) { return http::Clock::now() + time; }

TEST(HttpTest, StatusReasonHeadersAndBody) {
  TestServer server;
  server.server().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("X-Custom", "value one");
    res.set_header("X-Dup", "first");
    res.set_header("X-Dup", "second");
    res.set_content("body of " + std::string(req.matches[1]), "application/octet-stream");
  });
  server.Start();
  http::Client client;

  const struct {
    int status;
    std::string status_line;
  } cases[] = {
      {200, "200 OK"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {302, "302 Found"},  // a redirect without Location comes back as it is
      {500, "500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string code = std::to_string(c.status);
    http::Response response;
    ASSERT_TRUE(client.Send(Get(server.Url("/status/" + code)), &response).ok());
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.StatusLine(), c.status_line);
    EXPECT_EQ(response.body, "body of " + code);
    EXPECT_EQ(response.body_error, "");
    EXPECT_EQ(response.Header("x-CUSTOM"), "value one");
    EXPECT_EQ(response.Header("X-Dup"), "first");
    EXPECT_EQ(response.Header("X-Absent"), "");
    const std::pair<std::string, std::string> custom{"X-Custom", "value one"};
    EXPECT_NE(std::find(response.headers.begin(), response.headers.end(), custom),
              response.headers.end());
  }
}

TEST(HttpTest, StatusLineWithoutReason) {
  http::Response response;
  response.status = 200;
  EXPECT_EQ(response.StatusLine(), "200");
}

TEST(HttpTest, SendsHeadersAndBodyAndReusesTheConnection) {
  TestServer server;
  std::mutex mutex;
  std::vector<int> client_ports;
  const auto echo = [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      client_ports.push_back(req.remote_port);
    }
    res.set_content(req.method + "|" + req.get_header_value("User-Agent") + "|" +
                        req.get_header_value("X-Test") + "|" +
                        req.get_header_value("Content-Type") + "|" + req.body,
                    "application/octet-stream");
  };
  server.server().Get("/echo", echo).Post("/echo", echo);
  server.Start();
  http::Client client;

  const std::string big(1536 * 1024, 'b');  // big enough for curl to expect 100-continue
  const struct {
    std::string method;
    std::string body;
  } cases[] = {{"GET", ""}, {"POST", "a=1&b=2"}, {"POST", big}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " of " + std::to_string(c.body.size()) + " bytes");
    http::Request request = Get(server.Url("/echo"));
    request.method = c.method;
    request.body = c.body;
    request.headers = {{"X-Test", "yes"}};
    if (c.method == "POST") request.headers.emplace_back("Content-Type", "text/x-test");
    http::Response response;
    ASSERT_TRUE(client.Send(request, &response).ok());
    EXPECT_EQ(response.StatusLine(), "200 OK");
    const std::string content_type = c.method == "POST" ? "text/x-test" : "";
    EXPECT_EQ(response.body, c.method + "|gatesync/1.0.0|yes|" + content_type + "|" + c.body);
  }
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(client_ports.size(), 3u);
  EXPECT_EQ(client_ports[0], client_ports[1]) << "the connection was not reused";
}

TEST(HttpTest, CompressedBodyArrivesDecoded) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
  TestServer server;
  server.server().Get("/text", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(text, "text/plain");
  });
  server.Start();
  http::Client client;
  http::Response response;
  ASSERT_TRUE(client.Send(Get(server.Url("/text")), &response).ok());
  EXPECT_NE(response.Header("Content-Encoding"), "");  // the server did compress
  EXPECT_EQ(response.body, text);
}

TEST(HttpTest, NoResponse) {
  http::Client client;
  const struct {
    std::string url;
    std::string cause_prefix;
  } cases[] = {
      {"http://127.0.0.1:1/", "connection refused (Failed to connect to 127.0.0.1 port 1"},
      {"not a url", "malformed URL ("},
      {"", "malformed URL ("},
      {"ftp://127.0.0.1/file", "unsupported protocol scheme \"ftp\""},
      {"gopher2://127.0.0.1/file", "unsupported protocol scheme ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    http::Response response;
    const base::Status status = client.Send(Get(c.url), &response);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.text().substr(0, c.cause_prefix.size()), c.cause_prefix) << status.text();
    EXPECT_EQ(status.text().find('\n'), std::string::npos);
    EXPECT_EQ(response.status, 0);
    // Only a peer that may come back is worth sending the request to again.
    const bool refused = c.url.find("127.0.0.1:1/") != std::string::npos;
    EXPECT_EQ(status.code() == base::Status::Code::kUnavailable, refused);
    if (!refused) {
      EXPECT_EQ(http::CheckUrl(c.url).text(), status.text());
    }
  }
  EXPECT_TRUE(http::CheckUrl("https://user:pw@example.com:8443/a?b=c#d").ok());
}

TEST(HttpTest, TimeLimitBeforeHeaders) {
  TestServer server;
  server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    server.Stall();
    res.set_content("late", "text/plain");
  });
  server.Start();
  http::Client client;

  for (const milliseconds limit : {milliseconds(400), milliseconds(0), milliseconds(-5)}) {
    SCOPED_TRACE(limit.count());
    http::Request request = Get(server.Url("/slow"));
    request.deadline = In(limit);
    const auto start = http::Clock::now();
    http::Response response;
    const base::Status status = client.Send(request, &response);
    const auto elapsed = http::Clock::now() - start;
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.text().rfind("time limit exceeded while awaiting headers", 0), 0u)
        << status.text();
    EXPECT_EQ(status.code(), base::Status::Code::kUnavailable);
    EXPECT_GE(elapsed, limit - milliseconds(5));
  }
}

TEST(HttpTest, BodyCutShortKeepsTheResponse) {
  TestServer server;
  // Sends "partial" at once, then stalls until the server stops.
  server.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) return sink.write("partial", 7);
                                       server.Stall();
                                       return false;
                                     });
  });
  // Promises 100 bytes, sends 7 and closes the connection.
  server.server().Get("/drop", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               return offset == 0 && sink.write("partial", 7);
                             });
  });
  server.Start();
  http::Client client;

  // Only the stalled body needs a time limit to end; the dropped one ends by
  // itself, however long the machine takes to notice.
  const struct {
    std::string path;
    bool limited;
    std::string error_prefix;
  } cases[] = {
      {"/stall", true, "time limit exceeded while reading body ("},
      {"/drop", false, "connection closed before the whole body was read ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    http::Request request = Get(server.Url(c.path));
    if (c.limited) request.deadline = In(milliseconds(400));
    http::Response response;
    ASSERT_TRUE(client.Send(request, &response).ok());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "partial");
    EXPECT_EQ(response.body_error.rfind(c.error_prefix, 0), 0u) << response.body_error;
    EXPECT_TRUE(response.body_cut_short);
  }
}

TEST(HttpTest, MaxBody) {
  const std::string body(100, 'x');
  TestServer server;
  server.server().Get("/body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.Start();
  http::Client client;
  for (const size_t max : {size_t{0}, size_t{10}, size_t{99}, size_t{100}, size_t{1000}}) {
    SCOPED_TRACE(max);
    http::Request request = Get(server.Url("/body"));
    request.max_body = max;
    http::Response response;
    ASSERT_TRUE(client.Send(request, &response).ok());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, body.substr(0, max));
    EXPECT_EQ(response.body_error, "");
    EXPECT_EQ(response.body_over_limit, max < body.size());
  }
}

// The limit counts the bytes as decoded: a small compressed transfer that
// inflates past it stops there.
TEST(HttpTest, MaxBodyCountsDecodedBytes) {
  std::string text;
  for (int i = 0; text.size() < 400000; ++i) text += "line " + std::to_string(i % 100) + "\n";
  TestServer server;
  server.server().Get("/text", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(text, "text/plain");
  });
  server.Start();
  http::Client client;
  http::Request request = Get(server.Url("/text"));
  request.max_body = 200000;
  http::Response response;
  ASSERT_TRUE(client.Send(request, &response).ok());
  ASSERT_NE(response.Header("Content-Encoding"), "");
  ASSERT_LT(std::stoul(std::string(response.Header("Content-Length"))), request.max_body);
  EXPECT_TRUE(response.body_over_limit);
  EXPECT_EQ(response.body, text.substr(0, request.max_body));
}

TEST(HttpTest, RedirectsStayWithinTheOrigin) {
  TestServer home;
  TestServer other;
  std::mutex mutex;
  std::vector<std::string> home_auth;  // Authorization seen by home's /target
  int other_hits = 0;
  int loop_hits = 0;
  const auto target = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex);
    home_auth.push_back(req.get_header_value("Authorization"));
    res.set_content("target", "application/octet-stream");
  };
  home.server().Get("/target", target);
  // Location is "PREFIX" + path where PREFIX names a server: "home:" gives
  // http://127.0.0.1:HOME_PORT, "other:" the other server's origin.
  const auto redirect = [&](int status, std::string location) {
    return [&, status, location](const httplib::Request&, httplib::Response& res) {
      std::string value = location;
      if (value.starts_with("home:")) value = home.Url(value.substr(5));
      if (value.starts_with("other:")) value = other.Url(value.substr(6));
      const std::string port = std::to_string(home.port());
      if (const size_t at = value.find("PORT"); at != std::string::npos) value.replace(at, 4, port);
      res.status = status;
      res.set_header("Location", value);
      res.set_content("moved", "application/octet-stream");
    };
  };
  other.server().Get("/target", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex);
    ++other_hits;
    res.set_content("other", "application/octet-stream");
  });
  home.server()
      .Get("/relative", redirect(302, "/target"))
      .Post("/relative", redirect(302, "/target"))
      .Get("/dot", redirect(301, "sub/../target"))
      .Get("/absolute", redirect(307, "home:/target"))
      .Get("/see-other", redirect(303, "/target?x=1"))
      .Get("/to-other-port", redirect(302, "other:/target"))
      .Get("/to-other-host", redirect(302, "http://localhost:PORT/target"))
      .Get("/to-other-scheme", redirect(302, "https://127.0.0.1:PORT/target"))
      .Get("/no-location", [](const httplib::Request&, httplib::Response& res) {
        res.status = 301;
      })
      .Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        ++loop_hits;
        res.status = 302;
        res.set_header("Location", "/loop");
      });
  other.Start();
  home.Start();
  http::Client client;

  const struct {
    std::string method;
    std::string path;
    bool followed;
    int status;
    bool refused;  // not followed because it leads to another origin
  } cases[] = {
      {"GET", "/relative", true, 200, false},
      {"GET", "/dot", true, 200, false},
      {"GET", "/absolute", true, 200, false},
      {"GET", "/see-other", true, 200, false},
      {"POST", "/relative", false, 302, false},
      {"GET", "/to-other-port", false, 302, true},
      {"GET", "/to-other-host", false, 302, true},
      {"GET", "/to-other-scheme", false, 302, true},
      {"GET", "/no-location", false, 301, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    {
      std::lock_guard<std::mutex> lock(mutex);
      home_auth.clear();
    }
    http::Request request = Get(home.Url(c.path));
    request.method = c.method;
    request.headers = {{"Authorization", "Bearer secret-token"}};
    http::Response response;
    ASSERT_TRUE(client.Send(request, &response).ok());
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.redirect_refused, c.refused);
    std::lock_guard<std::mutex> lock(mutex);
    if (c.followed) {
      EXPECT_EQ(response.body, "target");
      EXPECT_EQ(home_auth, std::vector<std::string>{"Bearer secret-token"});
      EXPECT_EQ(response.Header("Location"), "");  // the final response's headers only
    } else {
      EXPECT_TRUE(home_auth.empty());
    }
  }

  http::Response response;
  ASSERT_TRUE(client.Send(Get(home.Url("/loop")), &response).ok());
  EXPECT_EQ(response.status, 302);
  EXPECT_FALSE(response.redirect_refused);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(loop_hits, 11);  // the request and 10 redirects
  EXPECT_EQ(other_hits, 0);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A proxy that refuses the tunnel is named as such, not taken for a failure
// to read a body, and says which proxy it was.
TEST(HttpTest, ProxyRefusingTheTunnel) {
  for (const int status : {407, 401}) {
    SCOPED_TRACE(status);
    RefusingProxy proxy(status);
    ScopedEnv https_proxy("https_proxy", proxy.Url());
    ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");
    http::Client client;
    http::Response response;
    const base::Status sent = client.Send(Get("https://gateway.invalid/api/x"), &response);
    EXPECT_EQ(sent.text(), "proxy refused the tunnel (" + std::to_string(status) +
                               ") (through proxy " + proxy.Url().substr(7) + ")");
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(proxy.RequestLines(), std::vector<std::string>{"CONNECT gateway.invalid:443 HTTP/1.1"});
  }
}

TEST(HttpTest, HeaderWithALineBreakIsNotSent) {
  TestServer server;
  int hits = 0;
  server.server().Get("/x", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  server.Start();
  http::Client client;
  for (const char* value : {"a\r\nHost: victim", "a\nb", "a\rb"}) {
    http::Request request = Get(server.Url("/x"));
    request.headers = {{"Authorization", value}};
    http::Response response;
    EXPECT_EQ(client.Send(request, &response).text(),
              "header Authorization holds a line break or NUL; request not sent");
  }
  http::Request request = Get(server.Url("/x"));
  request.headers = {{"X-A", std::string("a\0b", 3)}};
  http::Response response;
  EXPECT_FALSE(client.Send(request, &response).ok());
  EXPECT_EQ(hits, 0);
}

TEST(HttpTest, RedactUrl) {
  const struct {
    std::string url;
    std::string want;
  } cases[] = {
      {"https://user:pass@host/path", "https://user:***@host/path"},
      {"https://user:pass@host", "https://user:***@host"},
      {"http://user:p:a@ss@host:8080/p?q=a@b#f", "http://user:***@host:8080/p?q=a@b#f"},
      {"http://user@host/path", "http://user@host/path"},
      {"http://host/path?u=a:b@c", "http://host/path?u=a:b@c"},
      {"http://user:@host/", "http://user:***@host/"},
      {"::not a url user:pass@x", "::not a url user:pass@x"},
      {"x://a b:c d@e f", "x://a b:***@e f"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::RedactUrl(c.url), c.want) << c.url;
  }
}

// A throwaway certificate authority with server certificates signed by it.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = std::make_unique<TempDir>();
    dir_ = pki_->path();
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    std::string script = "cd " + dir_ +
                         " && openssl req -x509" + key +
                         "-keyout ca.key -out ca.pem -days 2 -subj /CN=test-ca"
                         " -addext basicConstraints=critical,CA:TRUE"
                         " -addext keyUsage=critical,keyCertSign,cRLSign"
                         " && mkdir hashed && cp ca.pem hashed/ && openssl rehash hashed";
    // "good" is for 127.0.0.1, "wrong" for another address.
    for (const auto& [name, san] : {std::pair{"good", "IP:127.0.0.1"},
                                    std::pair{"wrong", "IP:192.0.2.1,DNS:example.invalid"}}) {
      script += std::string(" && openssl req") + key + "-keyout " + name + ".key -out " + name +
                ".csr -subj /CN=" + name + " && echo subjectAltName=" + san + " > " + name +
                ".ext && openssl x509 -req -in " + name +
                ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " + name +
                ".ext -out " + name + ".pem";
    }
    ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0) << script;
  }

  static void TearDownTestSuite() { pki_.reset(); }

  void SetUp() override {
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  static inline std::unique_ptr<TempDir> pki_;
  static std::string dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string TlsTest::dir_;

TEST_F(TlsTest, VerifiesAgainstTheTrustStore) {
  const struct {
    std::string cert;
    std::string cert_file;  // SSL_CERT_FILE, relative to dir_
    std::string cert_dir;   // SSL_CERT_DIR
    std::string error_prefix;  // "" for success
  } cases[] = {
      {"good", "", "", "TLS certificate verification failed ("},
      {"good", "ca.pem", "", ""},
      {"good", "", "hashed", ""},
      {"wrong", "ca.pem", "", "TLS certificate verification failed ("},
      {"good", "missing.pem", "", "cannot load the trusted certificates ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert + " file=" + c.cert_file + " dir=" + c.cert_dir);
    TestServer server(dir_ + "/" + c.cert + ".pem", dir_ + "/" + c.cert + ".key");
    server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secure", "text/plain");
    });
    server.Start();
    if (!c.cert_file.empty()) setenv("SSL_CERT_FILE", (dir_ + "/" + c.cert_file).c_str(), 1);
    if (!c.cert_dir.empty()) setenv("SSL_CERT_DIR", (dir_ + "/" + c.cert_dir).c_str(), 1);
    http::Client client;
    http::Request request = Get(server.Url("/"));
    http::Response response;
    const base::Status status = client.Send(request, &response);
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(status.ok()) << status.text();
      EXPECT_EQ(response.body, "secure");
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.text().rfind(c.error_prefix, 0), 0u) << status.text();
      // A certificate that fails verification fails the same way again.
      EXPECT_EQ(status.code(), base::Status::Code::kOther);
    }
  }
}

}  // namespace

// Several requests in flight: each must end as http::Client::Send ends the
// same request (the rules are one exchange), the first to finish handed over
// first, and no more connections opened than allowed.
#include "platform/http_multi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "support/test_server.h"

namespace {

using std::chrono::milliseconds;

http::Request Get(std::string url) {
  http::Request request;
  request.url = std::move(url);
  return request;
}

// Runs `requests` all at once and returns what each ended with, by index.
std::vector<http::GetsInFlight::Ended> RunAll(http::MultiClient* multi,
                                              const std::vector<http::Request>& requests) {
  for (size_t i = 0; i < requests.size(); ++i) multi->Start(i, requests[i], std::string());
  std::vector<http::GetsInFlight::Ended> ended(requests.size());
  http::GetsInFlight::Ended one;
  while (multi->Next(http::Clock::time_point::max(), &one)) ended[one.id] = std::move(one);
  return ended;
}

// Under ThreadSanitizer the in-process server's library, which is not
// instrumented, shows races of its own whenever two requests are served at
// once; the client under test runs on one thread and has none to show.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

class HttpMultiTest : public testing::Test {
 protected:
  void SetUp() override {
    if (kThreadSanitizer) GTEST_SKIP() << "the test server is not instrumented";
    server_.server()
        .Get("/body", [](const httplib::Request&, httplib::Response& res) {
          res.set_header("X-Custom", "value");
          res.set_content("the body", "text/plain");
        })
        .Get("/long", [](const httplib::Request&, httplib::Response& res) {
          res.set_content(std::string(5000, 'x'), "text/plain");
        })
        .Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
          res.set_content(std::string(100000, 'z'), "application/json");  // compressed if asked
        })
        .Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
          res.set_content(req.get_header_value("Authorization") + "|" +
                              req.get_header_value("Accept-Encoding"),
                          "text/plain");
        })
        .Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
          res.status = 302;
          res.set_header("Location", "/body");
        })
        .Get("/away", [](const httplib::Request&, httplib::Response& res) {
          res.status = 302;
          res.set_header("Location", "http://localhost:1/body");
        })
        .Get("/loop", [](const httplib::Request&, httplib::Response& res) {
          res.status = 302;
          res.set_header("Location", "/loop");
        })
        .Get("/status", [](const httplib::Request&, httplib::Response& res) { res.status = 503; })
        .Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
          server_.Stall();
          res.set_content("late", "text/plain");
        })
        .Get("/wait", [this](const httplib::Request& req, httplib::Response& res) {
          server_.Sleep(milliseconds(std::stoi(req.get_param_value("ms"))));
          res.set_content(req.get_param_value("ms"), "text/plain");
        });
    server_.Start();
  }

  TestServer server_;
};

// Every request ends as the one-at-a-time client ends it: status, headers,
// body, flags and error text alike.
TEST_F(HttpMultiTest, EachRequestEndsAsClientSendEndsIt) {
  std::vector<http::Request> requests = {
      Get(server_.Url("/body")),
      Get(server_.Url("/gzip")),
      Get(server_.Url("/redirect")),
      Get(server_.Url("/away")),
      Get(server_.Url("/loop")),
      Get(server_.Url("/status")),
      Get("http://127.0.0.1:1/"),
      Get("not a url"),
      Get("ftp://127.0.0.1/file"),
  };
  http::Request with_header = Get(server_.Url("/headers"));
  with_header.headers.emplace_back("Authorization", "Bearer t");
  requests.push_back(with_header);
  http::Request broken_header = with_header;
  broken_header.headers.back().second = "Bearer t\r\nX-Injected: 1";
  requests.push_back(broken_header);
  http::Request over_limit = Get(server_.Url("/long"));
  over_limit.max_body = 100;
  requests.push_back(over_limit);
  http::Request decoded_over_limit = Get(server_.Url("/gzip"));
  decoded_over_limit.max_body = 50000;  // passed only once decoded
  requests.push_back(decoded_over_limit);
  http::Request late = Get(server_.Url("/body"));
  late.deadline = http::Clock::now() - milliseconds(1);
  requests.push_back(late);

  http::MultiClient multi(4);
  const std::vector<http::GetsInFlight::Ended> ended = RunAll(&multi, requests);
  http::Client client;
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].url + " #" + std::to_string(i));
    http::Response expected;
    const base::Status sent = client.Send(requests[i], &expected);
    const http::GetsInFlight::Ended& got = ended[i];
    EXPECT_EQ(got.id, i);
    EXPECT_EQ(got.status.ok(), sent.ok());
    // libcurl's detail in brackets names the connection; the cause before it is ours.
    EXPECT_EQ(got.status.text().substr(0, got.status.text().find(" (")),
              sent.text().substr(0, sent.text().find(" (")));
    EXPECT_EQ(got.status.code(), sent.code());
    EXPECT_EQ(got.response.status, expected.status);
    EXPECT_EQ(got.response.Header("X-Custom"), expected.Header("X-Custom"));
    EXPECT_EQ(got.response.Header("Location"), expected.Header("Location"));
    EXPECT_EQ(got.response.body, expected.body);
    EXPECT_EQ(got.response.body_over_limit, expected.body_over_limit);
    EXPECT_EQ(got.response.redirect_refused, expected.redirect_refused);
    EXPECT_EQ(got.response.timed_out, expected.timed_out);
  }
  EXPECT_EQ(multi.InFlight(), 0u);
}

// The first to finish is handed over first, whatever the order of starting;
// the body goes into the buffer handed in.
TEST_F(HttpMultiTest, RequestsEndInTheOrderTheyFinish) {
  http::MultiClient multi(4);
  const std::vector<int> waits = {600, 0, 300, 100};
  for (size_t i = 0; i < waits.size(); ++i) {
    std::string buffer;
    buffer.reserve(1000);
    multi.Start(i, Get(server_.Url("/wait?ms=" + std::to_string(waits[i]))), std::move(buffer));
  }
  std::vector<uint64_t> order;
  http::GetsInFlight::Ended ended;
  while (multi.Next(http::Clock::time_point::max(), &ended)) {
    ASSERT_TRUE(ended.status.ok()) << ended.status.text();
    EXPECT_EQ(ended.response.body, std::to_string(waits[ended.id]));
    EXPECT_GE(ended.response.body.capacity(), 1000u);
    order.push_back(ended.id);
  }
  EXPECT_EQ(order, (std::vector<uint64_t>{1, 3, 2, 0}));
}

// HTTP/1.1: one request per connection, as many at once as allowed and no
// more, and the connections kept from one request to the next. The server's
// record shows it: the most requests it served as one arrived, and the
// client ports.
TEST_F(HttpMultiTest, ConnectionsAreBoundedAndKept) {
  for (int connections : {1, 3}) {
    SCOPED_TRACE(connections);
    server_.Forget();
    http::MultiClient multi(connections);
    std::vector<http::Request> requests;
    for (int i = 0; i < 9; ++i) requests.push_back(Get(server_.Url("/wait?ms=50")));
    for (const http::GetsInFlight::Ended& e : RunAll(&multi, requests)) {
      EXPECT_TRUE(e.status.ok()) << e.status.text();
    }
    const std::vector<Arrival> arrivals = server_.Arrivals();
    ASSERT_EQ(arrivals.size(), 9u);
    int most_others = 0;
    std::set<int> ports;
    for (const Arrival& a : arrivals) {
      most_others = std::max(most_others, a.serving);
      ports.insert(a.client_port);
    }
    EXPECT_EQ(most_others, connections - 1);
    EXPECT_EQ(ports.size(), static_cast<size_t>(connections));
  }
}

// A cancelled request is never handed over; Next gives up at `until`.
TEST_F(HttpMultiTest, CancelAndWaitUntil) {
  http::MultiClient multi(2);
  multi.Start(7, Get(server_.Url("/slow")), std::string());
  multi.Start(8, Get(server_.Url("/body")), std::string());
  http::GetsInFlight::Ended ended;
  ASSERT_TRUE(multi.Next(http::Clock::time_point::max(), &ended));
  EXPECT_EQ(ended.id, 8u);
  const auto start = http::Clock::now();
  EXPECT_FALSE(multi.Next(start + milliseconds(100), &ended));
  EXPECT_GE(http::Clock::now() - start, milliseconds(100));
  EXPECT_EQ(multi.InFlight(), 1u);
  multi.Cancel(7);
  EXPECT_EQ(multi.InFlight(), 0u);
  EXPECT_FALSE(multi.Next(http::Clock::time_point::max(), &ended));
  // A request that could not start is handed over, and can be cancelled too.
  multi.Start(9, Get("not a url"), std::string());
  EXPECT_EQ(multi.InFlight(), 1u);
  multi.Cancel(9);
  EXPECT_FALSE(multi.Next(http::Clock::time_point::max(), &ended));
}

// Each request keeps its own deadline while others are in flight.
TEST_F(HttpMultiTest, DeadlinesAreEachRequestsOwn) {
  http::MultiClient multi(2);
  http::Request slow = Get(server_.Url("/slow"));
  slow.deadline = http::Clock::now() + milliseconds(200);
  multi.Start(1, slow, std::string());
  multi.Start(2, Get(server_.Url("/wait?ms=400")), std::string());
  std::map<uint64_t, http::GetsInFlight::Ended> ended;
  http::GetsInFlight::Ended one;
  while (multi.Next(http::Clock::time_point::max(), &one)) ended[one.id] = std::move(one);
  EXPECT_EQ(ended[1].status.text().rfind("time limit exceeded while awaiting headers", 0), 0u)
      << ended[1].status.text();
  EXPECT_TRUE(ended[1].response.timed_out);
  EXPECT_TRUE(ended[2].status.ok()) << ended[2].status.text();
  EXPECT_EQ(ended[2].response.body, "400");
}

}  // namespace

// Pages in flight against a gateway in the test process: the pages end in
// the order they were started or in the reverse one, and the walk must hand
// on the rows, stop and fail exactly as the one-page-at-a-time walk does.
#include "sdk/page_walk.h"

#include <gtest/gtest.h>

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/fake_gateway.h"
#include "support/recording_clock.h"
#include "support/temp_dir.h"
#include "platform/file_calls.h"
#include "sdk/init.h"
#include "sdk/model.h"

namespace {

constexpr char kBase[] = "http://127.0.0.1:8080";
constexpr int64_t kPageSize = 3;

const fake::Answer kRefusedToken =
    fake::NoBody(401, {{"X-Ca-Error-Code", "A401OT"}, {"X-Ca-Error-Message", "token expired"}});
const fake::Answer kInvalidToken =
    fake::NoBody(401, {{"WWW-Authenticate", R"(Bearer error="invalid_token")"}});

int64_t PageOf(const std::string& url) {
  const size_t at = url.find("pageNum=");
  return std::stoll(url.substr(at + 8));
}

// What a walk handed on: the data text of every page kept, and its error.
struct Walk {
  base::Status status;
  std::vector<std::string> pages;
  int64_t rows = 0;
};

class PageWalkTest : public testing::Test {
 protected:
  // Sets the shared client up for `gateway`, with `retries`.
  sdk::OAuth2Client* Client(fake::Gateway& gateway, int64_t retries = 0) {
    sdk::OAuth2Config cf;
    cf.BaseUrl = kBase;
    sdk::InitOAuth2ClientCredentials(cf, gateway.Factory());
    sdk::OAuth2Client* client = sdk::GetOpenAPIClient().get();
    client->Retries = retries;
    client->clock = &clock_;
    return client;
  }

  static Walk Collect(base::Status status, const sdk::RowList& rows) {
    Walk walk;
    walk.status = std::move(status);
    for (const sdk::KeptPage& page : rows.pages()) walk.pages.emplace_back(sdk::DataText(page.text));
    walk.rows = rows.size();
    return walk;
  }

  // The one-page-at-a-time walk.
  Walk Sequential(fake::Gateway& gateway, int64_t retries = 0) {
    sdk::OAuth2Client* client = Client(gateway, retries);
    sdk::RowList rows;
    return Collect(client->GetAllRows("/api/x", kPageSize, &rows), rows);
  }

  Walk InFlight(fake::Gateway& gateway, fake::Transport& transport, int n, int64_t retries = 0) {
    sdk::OAuth2Client* client = Client(gateway, retries);
    sdk::RowList rows;
    return Collect(sdk::WalkPages(client, &transport, "/api/x", kPageSize, n, &rows), rows);
  }

  fake::RecordingClock clock_;
};

// Both walks gave the same rows and the same error.
void ExpectSameWalk(const Walk& in_flight, const Walk& sequential) {
  EXPECT_EQ(in_flight.status.text(), sequential.status.text());
  EXPECT_EQ(in_flight.status.code(), sequential.status.code());
  EXPECT_EQ(in_flight.rows, sequential.rows);
  EXPECT_EQ(in_flight.pages, sequential.pages);
}

struct TableCase {
  int n;
  int64_t pages;  // pages with rows
  bool reversed;
};

void PrintTo(const TableCase& c, std::ostream* os) {
  *os << "n" << c.n << "_pages" << c.pages << (c.reversed ? "_reversed" : "");
}

class PageWalkTableTest : public PageWalkTest,
                              public testing::WithParamInterface<TableCase> {};

TEST_P(PageWalkTableTest, HandsOnThePagesOfTheSequentialWalk) {
  const TableCase& c = GetParam();
  fake::Gateway sequential_gateway;
  // The last page with rows is a short one.
  sequential_gateway.rows = c.pages == 0 ? 0 : c.pages * kPageSize - 1;
  const Walk sequential = Sequential(sequential_gateway);

  fake::Gateway gateway;
  gateway.rows = sequential_gateway.rows;
  fake::Transport transport(&gateway, c.reversed);
  const Walk walk = InFlight(gateway, transport, c.n);
  ASSERT_TRUE(walk.status.ok()) << walk.status.text();
  ExpectSameWalk(walk, sequential);

  // Every page up to the empty one, once; at most n-1 beyond it; never more
  // than n at a time; one token.
  std::map<int64_t, int> asked;
  for (const fake::Request& r : gateway.requests()) ++asked[PageOf(r.url)];
  for (int64_t page = 1; page <= c.pages + 1; ++page) EXPECT_EQ(asked[page], 1) << page;
  for (const auto& [page, times] : asked) {
    EXPECT_EQ(times, 1) << page;
    EXPECT_LE(page, c.pages + c.n) << page;
  }
  EXPECT_LE(static_cast<int64_t>(gateway.requests().size()) + transport.cancelled(),
            c.pages + c.n);
  EXPECT_LE(transport.most_in_flight(), static_cast<size_t>(c.n));
  EXPECT_EQ(gateway.clients_built(), 1);
  EXPECT_EQ(transport.InFlight(), 0u);  // the pages beyond the end were stopped
}

std::vector<TableCase> TableCases() {
  std::vector<TableCase> cases;
  for (int n : {2, 4, 16}) {
    for (int64_t pages : std::set<int64_t>{0, 1, n - 1, n, n + 1, 40}) {
      for (bool reversed : {false, true}) cases.push_back({n, pages, reversed});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Pages, PageWalkTableTest, testing::ValuesIn(TableCases()),
                         [](const testing::TestParamInfo<TableCase>& info) {
                           return testing::PrintToString(info.param);
                         });

// Answers that end the walk, scripted on the same pages of both walks.
struct FailureCase {
  const char* name;
  std::map<int64_t, std::vector<fake::Answer>> answers;
  int64_t retries = 0;
  std::string error;  // what both walks end with
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PageWalkFailureTest : public PageWalkTest,
                                public testing::WithParamInterface<FailureCase> {};

TEST_P(PageWalkFailureTest, TheFirstFailingPageInPageOrderDecides) {
  const FailureCase& c = GetParam();
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "in order");
    fake::Gateway sequential_gateway, gateway;
    for (fake::Gateway* g : {&sequential_gateway, &gateway}) {
      g->rows = 30 * kPageSize;
      for (const auto& [page, answers] : c.answers) {
        for (const fake::Answer& a : answers) g->AnswerPage(page, a);
      }
    }
    const Walk sequential = Sequential(sequential_gateway, c.retries);
    fake::Transport transport(&gateway, reversed);
    const Walk walk = InFlight(gateway, transport, 4, c.retries);
    EXPECT_EQ(walk.status.text(), c.error);
    ExpectSameWalk(walk, sequential);
    // Nothing is asked for beyond the failing page's window.
    for (const fake::Request& r : gateway.requests()) EXPECT_LE(PageOf(r.url), 5 + 3) << r.url;
    EXPECT_EQ(transport.InFlight(), 0u);
  }
}

const std::string kServerError =
    "invoke api get fail, X-Ca-Error-Code: , X-Ca-Error-Message: ,X-Ca-Request-Id:  (HTTP 500)";

INSTANTIATE_TEST_SUITE_P(
    Failures, PageWalkFailureTest,
    testing::Values(
        FailureCase{"ServerErrorInTheMiddle", {{5, {fake::NoBody(500)}}}, 0, kServerError},
        // A later failure, though it may end first, gives way to an earlier one.
        FailureCase{"TwoFailures",
                    {{5, {fake::NoBody(500)}}, {7, {fake::Ok(R"({"errCode":7,"errMsg":"busy"})")}}},
                    0,
                    kServerError},
        FailureCase{"NoAnswer",
                    {{5, {fake::NoResponse("connection refused")}}},
                    0,
                    "invoke api get fail: Get \"http://127.0.0.1:8080/api/x?pageNum=5&pageSize=3\": "
                    "connection refused"},
        FailureCase{"FiveRefusals",
                    {{5, std::vector<fake::Answer>(5, kRefusedToken)}},
                    0,
                    "A401OT"},
        FailureCase{"RetriesUsedUp",
                    {{5, std::vector<fake::Answer>(3, fake::NoBody(503))}},
                    2,
                    "invoke api get fail, X-Ca-Error-Code: , X-Ca-Error-Message: ,X-Ca-Request-Id:  "
                    "(HTTP 503) (after 2 retries)"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A401OT for every request in flight: one new token serves them all.
TEST_F(PageWalkTest, OneNewTokenForAllRequestsInFlight) {
  fake::Gateway gateway;
  gateway.rows = 20 * kPageSize;
  // Pages 1 to 4 go out together; each is refused once.
  for (int64_t page = 1; page <= 4; ++page) gateway.AnswerPage(page, kRefusedToken);
  fake::Transport transport(&gateway);
  fake::Gateway sequential_gateway;
  sequential_gateway.rows = gateway.rows;
  const Walk walk = InFlight(gateway, transport, 4);
  ExpectSameWalk(walk, Sequential(sequential_gateway));
  EXPECT_EQ(gateway.clients_built(), 2);
  // The refused pages went out again with the new token; each page was
  // answered once with rows.
  std::map<int64_t, std::vector<int>> tokens;
  for (const fake::Request& r : gateway.requests()) tokens[PageOf(r.url)].push_back(r.token);
  for (int64_t page = 1; page <= 4; ++page) {
    EXPECT_EQ(tokens[page], (std::vector<int>{1, 2})) << page;
  }
  EXPECT_EQ(tokens[5], std::vector<int>{2});
}

// A refusal of the new token gets another one, and only then.
TEST_F(PageWalkTest, ARefusedNewTokenIsReplacedAgain) {
  fake::Gateway gateway;
  gateway.rows = 20 * kPageSize;
  gateway.AnswerPage(1, kRefusedToken);
  gateway.AnswerPage(1, kRefusedToken);  // its second request, with token 2
  gateway.AnswerPage(2, kRefusedToken);
  fake::Transport transport(&gateway);
  const Walk walk = InFlight(gateway, transport, 2);
  ASSERT_TRUE(walk.status.ok()) << walk.status.text();
  EXPECT_EQ(walk.rows, 20 * kPageSize);
  EXPECT_EQ(gateway.clients_built(), 3);
}

// A transient fault repeats only its page, after the wait, and a Bearer
// invalid_token gets one new token for the requests in flight.
TEST_F(PageWalkTest, ARetryRepeatsOnlyTheFailedPage) {
  fake::Gateway gateway;
  gateway.rows = 20 * kPageSize;
  // Pages 1 to 4 go out together with the first token.
  gateway.AnswerPage(2, kInvalidToken);
  gateway.AnswerPage(3, kInvalidToken);
  gateway.AnswerPage(5, fake::Unavailable("connection refused"));
  fake::Transport transport(&gateway);
  fake::Gateway sequential_gateway;
  sequential_gateway.rows = gateway.rows;
  const Walk walk = InFlight(gateway, transport, 4, 2);
  ExpectSameWalk(walk, Sequential(sequential_gateway));
  std::map<int64_t, int> asked;
  for (const fake::Request& r : gateway.requests()) ++asked[PageOf(r.url)];
  for (const auto& [page, times] : asked) {
    EXPECT_EQ(times, page == 2 || page == 3 || page == 5 ? 2 : 1) << page;
  }
  EXPECT_EQ(gateway.clients_built(), 2);
  // A wait is slept on the client's clock only when nothing else is in
  // flight, and then no longer than the backoff (1 s).
  ASSERT_FALSE(clock_.waits.empty());
  for (const std::chrono::milliseconds wait : clock_.waits) {
    EXPECT_LE(wait, std::chrono::milliseconds(1000));
  }
}

// A gateway that ignores pageNum is stopped by the paging guard, as in the
// sequential walk.
TEST_F(PageWalkTest, RepeatedPagesAreStoppedByThePagingGuard) {
  for (int64_t cycle : {1, 3}) {
    SCOPED_TRACE(cycle);
    fake::Gateway sequential_gateway, gateway;
    for (fake::Gateway* g : {&sequential_gateway, &gateway}) {
      g->rows = 100 * kPageSize;
      g->cycle = cycle;
    }
    const Walk sequential = Sequential(sequential_gateway);
    ASSERT_FALSE(sequential.status.ok());
    fake::Transport transport(&gateway, true);
    ExpectSameWalk(InFlight(gateway, transport, 8), sequential);
    EXPECT_LE(gateway.requests().size(), static_cast<size_t>(cycle + 1 + 7));
  }
}

// Small pages' buffers are received into again, as in the sequential walk.
TEST_F(PageWalkTest, BuffersOfPagesHandedOnAreReused) {
  fake::Gateway gateway;
  gateway.rows = 30 * kPageSize;
  fake::Transport transport(&gateway);
  ASSERT_TRUE(InFlight(gateway, transport, 4).status.ok());
  const std::vector<fake::Request>& requests = gateway.requests();
  size_t reused = 0;
  for (const fake::Request& r : requests) reused += r.buffer_capacity > 0 ? 1 : 0;
  EXPECT_GE(reused, requests.size() - 4);
}

// Each page waiting to be retried goes out at its own time, its Retry-After,
// whatever else waits.
TEST_F(PageWalkTest, EachRetryWaitsForItsOwnTime) {
  fake::Gateway gateway, sequential_gateway;
  for (fake::Gateway* g : {&gateway, &sequential_gateway}) {
    g->rows = 20 * kPageSize;
    g->AnswerPage(2, fake::NoBody(503, {{"Retry-After", "3"}}));
    g->AnswerPage(3, fake::NoBody(503, {{"Retry-After", "1"}}));
  }
  gateway.clock = &clock_;
  const auto start = clock_.steady;
  fake::Transport transport(&gateway);
  const Walk walk = InFlight(gateway, transport, 4, 3);
  ExpectSameWalk(walk, Sequential(sequential_gateway, 3));
  std::map<int64_t, std::vector<std::chrono::steady_clock::duration>> sent;
  for (const fake::Request& r : gateway.requests()) sent[PageOf(r.url)].push_back(r.at - start);
  using std::chrono::seconds;
  EXPECT_EQ(sent[2], (std::vector<std::chrono::steady_clock::duration>{seconds(0), seconds(3)}));
  EXPECT_EQ(sent[3], (std::vector<std::chrono::steady_clock::duration>{seconds(0), seconds(1)}));
}

// With many pages failing at once, each keeps its backoff: 1 s, 2 s and 4 s
// pass before its retries are used up, as one page at a time.
TEST_F(PageWalkTest, BackoffHoldsWhenManyPagesWait) {
  fake::Gateway gateway;
  gateway.rows = 20 * kPageSize;
  for (int64_t page = 2; page <= 9; ++page) {
    for (int i = 0; i < 4; ++i) gateway.AnswerPage(page, fake::NoBody(503));
  }
  gateway.clock = &clock_;
  const auto start = clock_.steady;
  fake::Transport transport(&gateway);
  const Walk walk = InFlight(gateway, transport, 8, 3);
  EXPECT_EQ(walk.status.text(),
            "invoke api get fail, X-Ca-Error-Code: , X-Ca-Error-Message: ,X-Ca-Request-Id:  "
            "(HTTP 503) (after 3 retries)");
  EXPECT_GE(clock_.steady - start, std::chrono::seconds(7));
  std::map<int64_t, std::vector<std::chrono::steady_clock::time_point>> sent;
  for (const fake::Request& r : gateway.requests()) sent[PageOf(r.url)].push_back(r.at);
  const std::vector<std::chrono::seconds> backoff = {std::chrono::seconds(1),
                                                     std::chrono::seconds(2),
                                                     std::chrono::seconds(4)};
  for (const auto& [page, at] : sent) {
    for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], backoff[i - 1]) << page;
  }
}

// A token request's retry waits beside the requests in flight: they are
// received meanwhile, and the page that needs the new token goes after the
// wait.
TEST_F(PageWalkTest, ATokenRetryWaitsBesideTheRequestsInFlight) {
  fake::Gateway gateway, sequential_gateway;
  for (fake::Gateway* g : {&gateway, &sequential_gateway}) {
    g->rows = 20 * kPageSize;
    g->AnswerPage(1, kRefusedToken);
    g->AnswerToken(fake::Ok(""));  // the first token
    g->AnswerToken(fake::NoBody(503, {{"Retry-After", "2"}}));  // the one after the refusal
  }
  gateway.clock = &clock_;
  const auto start = clock_.steady;
  fake::Transport transport(&gateway);
  const Walk walk = InFlight(gateway, transport, 4, 2);
  ExpectSameWalk(walk, Sequential(sequential_gateway, 2));
  EXPECT_EQ(gateway.token_requests(), 3);
  std::map<int64_t, std::vector<std::chrono::steady_clock::duration>> sent;
  for (const fake::Request& r : gateway.requests()) sent[PageOf(r.url)].push_back(r.at - start);
  using std::chrono::seconds;
  EXPECT_EQ(sent[1], (std::vector<std::chrono::steady_clock::duration>{seconds(0), seconds(2)}));
  for (int64_t page = 2; page <= 4; ++page) {
    EXPECT_EQ(sent[page], std::vector<std::chrono::steady_clock::duration>{seconds(0)}) << page;
  }
}

// The disk fills under the spill file while pages arrive: at every number in
// flight the walk ends at that page with the spill line, and asks for no page
// beyond the window it had.
TEST_F(PageWalkTest, AFullDiskUnderTheSpillFileEndsTheWalk) {
  // Every write after the second fails with ENOSPC.
  class FullDisk final : public file::SystemFileCalls {
   public:
    ssize_t PWriteV(int fd, const iovec* pieces, int count, off_t offset) override {
      if (++calls_ > 2) {
        errno = ENOSPC;
        return -1;
      }
      return SystemFileCalls::PWriteV(fd, pieces, count, offset);
    }

   private:
    int calls_ = 0;
  };
  for (int n : {1, 4}) {
    SCOPED_TRACE(n);
    TempDir dir;
    FullDisk disk;
    fake::Gateway gateway;
    gateway.rows = 40 * kPageSize;
    sdk::OAuth2Client* client = Client(gateway);
    sdk::RowList rows;
    rows.SpillBeyond(0, dir.path() + "/out.csv", &disk);
    std::unique_ptr<http::GetsInFlight> transport;
    if (n == 1) {
      transport = std::make_unique<sdk::OneAtATime>(client);
    } else {
      transport = std::make_unique<fake::Transport>(&gateway);
    }
    const base::Status s = sdk::WalkPages(client, transport.get(), "/api/x", kPageSize, n, &rows);
    EXPECT_EQ(s.text(), "spill pages to " + dir.path() + ": no space left on device");
    EXPECT_EQ(rows.pages().size(), 2u);
    for (const fake::Request& r : gateway.requests()) EXPECT_LE(PageOf(r.url), 3 + n) << r.url;
  }
}

}  // namespace

// The one walk over the pages of an interface, for every number of requests
// in flight: pages k … k+N-1 are asked for (N = 1: one at a time), each
// answer is judged as it arrives (OAuth2Client::Judge), and the pages are
// handed on strictly in page order, by one function, to the progress line,
// the paging guard, the size limit and the row list, whose status is checked
// after each page:
// - the first page without rows ends the walk; the pages asked for beyond
//   it are cancelled or dropped unread;
// - the first failing page in page order decides the error; the pages after
//   it are dropped;
// - a request is never sent again before its own due time (its Retry-After
//   or its backoff), and while one waits the others keep arriving; a token
//   request's retry waits the same way, and no page goes out without a
//   token meanwhile;
// - on a terminal the progress line counts a retry's wait down, second by
//   second.
// At most N pages are held beyond those the row list keeps.
//
// Thread contract: runs on the thread that pages, which alone uses `client`
// and `transport` meanwhile.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/fetcher.h"
#include "platform/status.h"
#include "sdk/oauth2_client.h"
#include "sdk/row_list.h"

namespace sdk {

// Pages 1, 2, 3 … of `apiPath` until one has no rows, up to `inFlight`
// requests at a time over `transport`, sent with `client`'s credentials. On
// error `rows` holds the rows of the pages before the failing one.
base::Status WalkPages(OAuth2Client* client, http::GetsInFlight* transport,
                       const std::string& apiPath, int64_t pageSize, int inFlight, RowList* rows);

// The transport of one request at a time: each is sent when it is asked for
// (in Next), through the client's current authorised HTTP client, on the
// connection its token requests use.
class OneAtATime : public http::GetsInFlight {
 public:
  explicit OneAtATime(OAuth2Client* client) : client_(client) {}
  void Start(uint64_t id, const http::Request& request, std::string buffer) override;
  bool Next(http::Clock::time_point until, Ended* ended) override;
  void Cancel(uint64_t id) override;
  size_t InFlight() const override { return pending_.size(); }

 private:
  struct Pending {
    uint64_t id;
    http::Request request;
    std::string buffer;
  };
  OAuth2Client* client_;
  std::deque<Pending> pending_;  // sent in the order started
};

}  // namespace sdk

// The backlog of the server's listening socket. Debian's compiled
// cpp-httplib listens with a backlog of 5, whatever CPPHTTPLIB_LISTEN_BACKLOG
// says where its header is included, so the sixth connection a client opens
// at once may see its SYN dropped and sent again a second later. Linux takes
// a second listen() on a listening socket as its new backlog.
//
// Thread contract: used on the thread that binds the server, before it serves.
#pragma once

#include <httplib.h>

#include "platform/status.h"

namespace mock {

// Notes the socket `server` binds (its socket options stay the library's
// defaults); Widen, after the bind, listens on it again with `backlog`.
class ListenBacklog {
 public:
  explicit ListenBacklog(httplib::Server* server);
  ListenBacklog(const ListenBacklog&) = delete;  // the server holds `this`
  ListenBacklog& operator=(const ListenBacklog&) = delete;
  base::Status Widen(int backlog) const;

 private:
  int socket_ = -1;  // the last socket the server made to listen on
};

}  // namespace mock

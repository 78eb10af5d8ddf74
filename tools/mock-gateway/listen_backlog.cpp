#include "listen_backlog.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace mock {

ListenBacklog::ListenBacklog(httplib::Server* server) {
  server->set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    socket_ = sock;
  });
}

base::Status ListenBacklog::Widen(int backlog) const {
  int listening = 0;
  socklen_t size = sizeof listening;
  if (socket_ < 0 || getsockopt(socket_, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
      listening == 0) {
    return base::Status::Error("cannot find the listening socket");
  }
  if (listen(socket_, backlog) != 0) {
    return base::Status::Error("listen: " + std::string(std::strerror(errno)));
  }
  return base::Status();
}

}  // namespace mock

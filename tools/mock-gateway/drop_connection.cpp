#include "drop_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>

namespace mock {

namespace {

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// The TCP socket with these ports (under TLS too): the server does not
// expose it, so look through the process's open descriptors.
int FindSocket(int local_port, int remote_port) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage local{}, remote{};
    socklen_t local_size = sizeof local, remote_size = sizeof remote;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) == 0 &&
        PortOf(local) == local_port && PortOf(remote) == remote_port) {
      return fd;
    }
  }
  return -1;
}

}  // namespace

void DropConnection(const httplib::Request& request) {
  int fd = FindSocket(request.local_port, request.remote_port);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

}  // namespace mock

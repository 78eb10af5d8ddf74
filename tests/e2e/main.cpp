// The end-to-end tests' main. `e2e_tests --check-origin-port` runs no test:
// it checks that the loopback port behind the test build's built-in origin is
// free, which the option-driven runs need (ctest runs this check before them),
// and says in one line how to pick another port when it is not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// 0 when 127.0.0.1:GATESYNC_E2E_PORT can be bound; otherwise prints why and
// returns 1.
int CheckOriginPort() {
  const int port = GATESYNC_E2E_PORT;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto* at = reinterpret_cast<const sockaddr*>(&address);
  // A process that listens there answers; the tests would reach it instead
  // of their own gateway.
  if (const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); probe >= 0) {
    const bool answered = connect(probe, at, sizeof address) == 0;
    close(probe);
    if (answered) {
      std::fprintf(stderr,
                   "port %d on 127.0.0.1 is held by another process; the end-to-end tests need it "
                   "free: reconfigure with -DGATESYNC_E2E_PORT=<another port> and rebuild\n",
                   port);
      return 1;
    }
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int err = errno;
  if (fd >= 0) {
    // As the mock gateway's server library binds on Linux (SO_REUSEPORT):
    // the connections of an earlier run, left in TIME_WAIT, do not count.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    const bool bound = bind(fd, at, sizeof address) == 0;
    err = errno;
    close(fd);
    if (bound) return 0;
  }
  if (err == EADDRINUSE) {
    std::fprintf(stderr,
                 "port %d on 127.0.0.1 is held by another process; the end-to-end tests need it "
                 "free: reconfigure with -DGATESYNC_E2E_PORT=<another port> and rebuild\n",
                 port);
  } else {
    std::fprintf(stderr, "cannot bind 127.0.0.1:%d for the end-to-end tests: %s\n", port,
                 std::strerror(err));
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--check-origin-port") return CheckOriginPort();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

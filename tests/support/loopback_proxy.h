// Loopback stand-ins for the tests of proxies: a bound port that refuses
// every connection, and a proxy that answers every request (CONNECT
// included) with one status and records the request lines it saw.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP socket bound to a free port of 127.0.0.1; it listens only when
// asked, so otherwise a connection to it is refused.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && listen(fd_, 8) != 0) ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot bind a loopback port";
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackSocket() { close(fd_); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int fd() const { return fd_; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A proxy on 127.0.0.1 that answers every request with `status`.
class RefusingProxy {
 public:
  explicit RefusingProxy(int status) : socket_(true) {
    thread_ = std::thread([this, status] { Serve(status); });
  }
  ~RefusingProxy() {
    shutdown(socket_.fd(), SHUT_RDWR);  // ends the accept below
    thread_.join();
  }

  std::string HostPort() const { return socket_.HostPort(); }
  std::string Url() const { return "http://" + HostPort(); }
  std::vector<std::string> RequestLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  void Serve(int status) {
    for (int client; (client = accept(socket_.fd(), nullptr, nullptr)) >= 0; close(client)) {
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(request.substr(0, request.find("\r\n")));
      }
      const std::string answer = "HTTP/1.1 " + std::to_string(status) +
                                 " Go Away\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                                 "Content-Length: 5\r\n\r\nnope\n";
      if (write(client, answer.data(), answer.size()) < 0) ADD_FAILURE() << "write failed";
    }
  }

  LoopbackSocket socket_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

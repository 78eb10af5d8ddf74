// An in-process HTTP(S) server on 127.0.0.1 for tests: register handlers on
// server(), then Start(). Handlers that must stall use Sleep() or Stall(),
// which end early when the server shuts down, so tests never wait out a slow
// handler. Arrivals() is the server's own record of each request: how many
// others it was serving as the request arrived, and its connection's port.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// One request as it arrived at a TestServer.
struct Arrival {
  std::string path;
  int serving = 0;      // requests in their handlers as it arrived, this one aside
  int client_port = 0;  // of its connection
};

class TestServer {
 public:
  TestServer() : server_(std::make_unique<httplib::Server>()) {}
  TestServer(const std::string& cert_file, const std::string& key_file)
      : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())) {}
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  ~TestServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server& server() { return *server_; }

  // Binds a free port and serves from a thread. Returns once the thread
  // serves: a stop() before that would be missed and the thread never end.
  void Start() {
    // A request is served from routing until its answer is written.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard<std::mutex> lock(mutex_);
      arrivals_.push_back({req.path, static_cast<int>(serving_.size()), req.remote_port});
      serving_.insert(&req);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard<std::mutex> lock(mutex_);
      serving_.erase(&req);  // a request refused before routing was never counted
    });
    server_->set_keep_alive_timeout(1);
    server_->set_keep_alive_max_count(1000);  // as nginx keeps a connection
    server_->set_tcp_nodelay(true);  // no 40 ms stalls between header and body writes
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] {
      server_->listen_after_bind();
      ended_ = true;
    });
    while (!server_->is_running() && !ended_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  int port() const { return port_; }

  // "http://127.0.0.1:PORT" + path (or https for a TLS server).
  std::string Url(std::string_view path = "") const {
    const bool tls = dynamic_cast<httplib::SSLServer*>(server_.get()) != nullptr;
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           std::string(path);
  }

  // Every request routed so far, in arrival order; Forget() starts afresh.
  std::vector<Arrival> Arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_.clear();
  }

  // Waits `time`, or less when the server is shutting down; false then.
  bool Sleep(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, time, [this] { return stopping_; });
  }

  // Waits until the server shuts down: longer than any time limit a test
  // sets, however slow the machine, so only that limit can end the request.
  void Stall() { Sleep(std::chrono::hours(1)); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> ended_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<Arrival> arrivals_;             // guarded by mutex_
  std::set<const httplib::Request*> serving_;  // guarded by mutex_
};

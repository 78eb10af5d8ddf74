// mock-gateway: a loopback stand-in for the open-API gateway, for tests and
// demonstrations. See Usage() in options.cpp.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "data_endpoint.h"
#include "faults.h"
#include "listen_backlog.h"
#include "options.h"
#include "raw_response.h"
#include "request_log.h"
#include "table.h"
#include "token_endpoint.h"

namespace {

// The signals that stop the server: SIGTERM and SIGINT.
sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

using mock::Options;

int Fail(const std::string& text) {
  std::fprintf(stderr, "mock-gateway: %s\n", text.c_str());
  return 2;
}

std::unique_ptr<httplib::Server> MakeServer(const Options& options) {
  if (options.tls_cert.empty()) return std::make_unique<httplib::Server>();
  return std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
}

int Serve(const Options& options) {
  mock::Table table;
  base::Status status = mock::Table::Load(options, &table);
  if (!status.ok()) return Fail(status.text());
  std::map<int64_t, mock::RawResponse> page_responses;
  for (const auto& [page, path] : options.page_responses) {
    status = mock::LoadRawResponse(path, &page_responses[page]);
    if (!status.ok()) return Fail(status.text());
  }
  mock::RequestLog log;
  if (!options.log.empty()) {
    status = log.Open(options.log);
    if (!status.ok()) return Fail(status.text());
  }

  mock::TokenEndpoint tokens(options);
  mock::DataEndpoint data(options, table, std::move(page_responses), &tokens);
  mock::Faults faults(options.faults);
  auto handler = [&](const httplib::Request& request, httplib::Response& response) {
    const mock::RequestLog::Serving serving = log.Serve(request);
    if (std::string_view(request.path).ends_with("/oauth2/token")) {
      if (!faults.AnswerToken(request, &response)) tokens.Handle(request, &response);
    } else {
      if (!faults.AnswerData(request, &response)) data.Handle(request, &response);
    }
  };

  std::unique_ptr<httplib::Server> server = MakeServer(options);
  if (!server->is_valid()) return Fail("cannot load the TLS certificate or key");
  server->Get(".*", handler).Post(".*", handler);
  // A thread for each connection a client may keep open at once (16 pages in
  // flight, a token request, and room), whatever the number of cores.
  server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // A connection is kept for 1000 requests, as nginx keeps one; measurements
  // fetch every page over one connection, as a client may.
  server->set_keep_alive_max_count(options.cache_pages ? 1000000 : 1000);
  mock::ListenBacklog backlog(server.get());

  const std::string& address = options.hostile.listen_address;
  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port(address);
  } else if (!server->bind_to_port(address, port)) {
    port = -1;
  }
  if (port <= 0) {
    return Fail("cannot listen on " + address + ":" + std::to_string(options.port) +
                " (port in use?)");
  }
  // Room for every connection a client opens at once (16 pages in flight and
  // more), however late the accepting thread runs.
  if (status = backlog.Widen(128); !status.ok()) return Fail(status.text());

  // SIGTERM and SIGINT are taken by a waiting thread, which stops the server.
  // The server ignores a stop before it runs, so a signal that comes as soon
  // as READY is out waits for the server to start.
  std::atomic<bool> listen_ended{false};
  std::thread stopper([&] {
    const sigset_t signals = StopSignals();
    int signal_number;
    sigwait(&signals, &signal_number);
    data.Stop();
    while (!server->is_running() && !listen_ended.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server->stop();
  });
  std::printf("READY %d\n", port);
  std::fflush(stdout);
  bool served = server->listen_after_bind();
  listen_ended.store(true);
  if (!served) kill(getpid(), SIGTERM);  // release the waiting thread
  stopper.join();
  return served ? 0 : Fail("the server stopped unexpectedly");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  base::Status status = mock::ParseOptions(argc, argv, &options);
  if (!status.ok()) {
    std::fprintf(stderr, "mock-gateway: %s\n\n%s", status.text().c_str(), mock::Usage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(mock::Usage().c_str(), stdout);
    return 0;
  }
  // Before any thread starts: the signals go to the stopper thread only, and
  // writes to a connection the client dropped must not end the process.
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return Serve(options);
}

/*
 * Runs a gateway process for one test and turns the log it writes into records the test can check.
 * The constructor forks the process and blocks until a port is announced through a pipe; a start
 * that fails is recorded as a test failure and leaves ready() false. Each request query parses the
 * log file afresh, so it sees what has been written by then. The destructor asks the process to
 * end and records a test failure unless it exits with status 0.
 */
#include "support/mock_gateway.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/json.h"
#include "support/child_process.h"
#include "support/origin_port.h"

namespace e2e {

// A suffix match, so a prefix before the endpoint is accepted: "/x/oauth2/token" counts too.
bool LoggedRequest::IsToken() const { return path.ends_with("/oauth2/token"); }

MockGateway::MockGateway(const std::vector<std::string>& args, int port) {
  ExpectPortHeld(port);
  // Affects only the scheme in base_url(); the process gets the flag through args. It must be an
  // element of its own to be found.
  tls_ = std::find(args.begin(), args.end(), "--tls-cert") != args.end();
  int announced = Start(args, port);
  // Any free port may be the built-in origin's, which another test may be
  // about to take: ask for another then.
  for (int tries = 0; port == 0 && announced != 0 && announced == PortNotHeld() && tries < 5;
       ++tries) {
    // Start() overwrites pid_, so the old child has to be killed and reaped first or nothing could
    // end it later.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    announced = Start(args, port);
  }
  // Port 0 accepts whatever was announced, a fixed port only itself. On failure port_ keeps its
  // -1.
  if (announced > 0 && (port == 0 || announced == port)) {
    port_ = announced;
    return;
  }
  if (port != 0) {
    ADD_FAILURE() << "the mock gateway could not listen on 127.0.0.1:" << port
                  << "; is another process using that port? (reconfigure with"
                     " -DGATESYNC_E2E_PORT=N to pick another)";
  } else {
    ADD_FAILURE() << "the mock gateway did not start:" << Joined(args);
  }
  if (pid_ > 0) {
    // Clearing pid_ afterwards makes the destructor return at once, so a failed start is not
    // reported a second time.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

int MockGateway::Start(const std::vector<std::string>& args, int port) {
  std::vector<std::string> strings = {"mock-gateway"};
  strings.insert(strings.end(), args.begin(), args.end());
  strings.insert(strings.end(),
                 {"--port", std::to_string(port), "--log", dir_.path() + "/requests.log"});
  std::vector<char*> argv = Argv(strings);
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return 0;
  }
  // Taken before the fork: if the test process dies before prctl takes effect, no signal would
  // come, and the child notices by its changed parent.
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Die with the test process, even when it is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    ExecChild(MOCK_GATEWAY_BIN, argv.data(), nullptr, out_pipe[1], -1);
  }
  // While the parent held this write end, a child that died early would not show as end of file,
  // and the loop below would wait out its ten seconds.
  close(out_pipe[1]);

  // Wait for "READY <port>\n".
  std::string line;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  pollfd fd = {out_pipe[0], POLLIN, 0};
  // The line may arrive in pieces. The loop also ends on timeout, end of file or a read error, and
  // a failed fork skips it.
  while (pid_ > 0 && line.find('\n') == std::string::npos) {
    int ready = poll(&fd, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    char buffer[256];
    ssize_t n = ready > 0 ? read(out_pipe[0], buffer, sizeof buffer) : 0;
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  // "READY 8080\n" gives 8080: atoi starts after the six-character prefix and stops at the line
  // break.
  return line.starts_with("READY ") ? std::atoi(line.c_str() + 6) : 0;
}

MockGateway::~MockGateway() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Generous: a sanitizer build checks for leaks on the way out, which takes
  // a while on a loaded machine. A mock that ends promptly costs no wait.
  int status = Reap(pid_, std::chrono::seconds(30));
  // Death by a signal counts as a failure too, so the mock has to answer SIGTERM with a normal
  // exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the mock gateway did not end cleanly (status " << status << ")";
  }
}

std::string MockGateway::base_url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::vector<LoggedRequest> MockGateway::Requests() const {
  std::vector<LoggedRequest> requests;
  const std::string text = dir_.Read("requests.log");
  // A line without its line break is one the mock is still writing: read
  // while the gateway runs, it is left for the next call.
  for (size_t at = 0, eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1) {
    const std::string line = text.substr(at, eol - at);
    if (!json::Validate(line).ok()) {
      ADD_FAILURE() << "bad log line: " << line;
      continue;
    }
    LoggedRequest request;
    json::MemberReader members(json::TrimJsonSpace(line));
    while (members.Next()) {
      std::string_view key = members.key();
      if (key == "serving") json::ParseInt64(members.value(), &request.serving);
      if (key == "client_port") json::ParseInt64(members.value(), &request.client_port);
      // Other kinds stop here, so a null or a number leaves the string field empty.
      if (json::KindOf(members.value()) != json::Kind::kString) continue;
      std::string value = json::DecodeString(members.value());
      if (key == "method") request.method = value;
      if (key == "path") request.path = value;
      if (key == "query") request.query = value;
      if (key == "authorization") request.authorization = value;
      if (key == "content_type") request.content_type = value;
      if (key == "body") request.body = value;
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

std::vector<LoggedRequest> MockGateway::TokenRequests() const {
  std::vector<LoggedRequest> requests = Requests();
  std::erase_if(requests, [](const LoggedRequest& r) { return !r.IsToken(); });
  return requests;
}

std::vector<LoggedRequest> MockGateway::DataRequests() const {
  std::vector<LoggedRequest> requests = Requests();
  std::erase_if(requests, [](const LoggedRequest& r) { return r.IsToken(); });
  return requests;
}

}  // namespace e2e

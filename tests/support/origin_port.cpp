/*
 * Turns the port named by an environment variable into test failures for tests that touch it. Both
 * checks ask PortNotHeld() on every call and stay silent when it gives 0.
 */
#include "support/origin_port.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace e2e {

namespace {

const char kHint[] =
    " without holding it: put it in a test suite whose name ends in \"AtOrigin\", and ctest "
    "gives it the port alone";

}  // namespace

int PortNotHeld() {
  const char* port = std::getenv("GATESYNC_E2E_SHARED_PORT");
  return port == nullptr ? 0 : std::atoi(port);
}

void ExpectPortHeld(int port) {
  // Without the zero test, a request for any port would equal PortNotHeld()'s own 0 when the
  // variable is unset, and fail.
  if (port != 0 && port == PortNotHeld()) {
    ADD_FAILURE() << "this test listens on the built-in origin's port " << port << kHint;
  }
}

void ExpectOriginNotReached(const std::string& out, const std::string& err) {
  const int port = PortNotHeld();
  if (port == 0) return;
  const std::string origin = "127.0.0.1:" + std::to_string(port);
  if (out.find(origin) != std::string::npos || err.find(origin) != std::string::npos) {
    ADD_FAILURE() << "this test's gatesync run reached the built-in origin " << origin << kHint;
  }
}

}  // namespace e2e

// The loopback port of the test build's built-in origin (GATESYNC_E2E_PORT)
// is one for the whole suite. ctest hands it to the end-to-end tests that
// use it one at a time (RESOURCE_LOCK e2e_origin_port: their suite's name
// ends in "AtOrigin", see CMakeLists.txt) and runs the others alongside them,
// naming the port in GATESYNC_E2E_SHARED_PORT so that a test that uses it
// without holding it fails and says so, rather than now and then.
#pragma once

#include <string>

namespace e2e {

// The port the running test must leave alone; 0 when it may use any (run by
// hand, or holding the port).
int PortNotHeld();

// A test failure when `port` is the one the running test must leave alone.
void ExpectPortHeld(int port);

// A test failure when a gatesync run printed `out` and `err`, which name the
// built-in origin, without holding its port.
void ExpectOriginNotReached(const std::string& out, const std::string& err);

}  // namespace e2e

// Ending a request's connection without sending any response, which the
// HTTP server library has no call for.
#pragma once

#include <httplib.h>

namespace mock {

// Shuts the connection of `request` down in both directions; the server's
// later attempt to answer then fails, and the client sees the connection
// close before any response. SIGPIPE must be ignored.
void DropConnection(const httplib::Request& request);

}  // namespace mock

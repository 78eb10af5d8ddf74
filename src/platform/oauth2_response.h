// Reading a token endpoint's answer (RFC 6749 sections 5.1 and 5.2).
#pragma once

#include "platform/http.h"
#include "platform/oauth2.h"
#include "platform/status.h"

namespace oauth2 {

// Decodes a token response read at `read_at` into `token`. The body is a JSON
// object, or form fields when Content-Type says
// application/x-www-form-urlencoded or text/plain. Errors, in the order they
// are checked:
//   "oauth2: cannot fetch token: CAUSE"   the body could not be read
//   "oauth2: cannot parse json: WHY" or "oauth2: cannot parse response: WHY"
//       an undecodable body with a 2xx status (with another status, the
//       refusal text below)
//   `oauth2: "CODE" "DESCRIPTION" "URI"`  the server sent an error code
//   "oauth2: cannot fetch token: 401 Unauthorized\nResponse: BODY"
//       a status outside 200-299
//   "oauth2: server response missing access_token"
//   "oauth2: server response has a control character in access_token" or
//   `oauth2: token_type "TYPE" is not an HTTP token`
//       a token that cannot go into a header as it is
// Server text in these errors (reason phrase, body, error members, the token
// type) is shown by console::ServerText rules; the body is cut to
// console::kShownBytes. `*oauth_error`, when given, tells whether the error
// is the server's OAuth error code (a refusal no repeat would change).
base::Status ReadTokenResponse(const http::Response& response, http::Clock::time_point read_at,
                         Token* token, bool* oauth_error = nullptr);

}  // namespace oauth2

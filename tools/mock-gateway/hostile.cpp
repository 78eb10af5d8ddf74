/*
 * Repeats the caller's own credentials in the refusal; without an Authorization header, the first
 * line has an empty value.
 */
#include "hostile.h"

namespace mock {

void EchoTokenRequest(const httplib::Request& request, httplib::Response* response) {
  response->status = 401;
  response->set_content("Authorization: " + request.get_header_value("Authorization") + "\n" +
                            request.body + "\n",
                        "text/plain");
}

}  // namespace mock

/*
 * Builds each header column's match token from its key, such as "id": for the key id.
 */
#include "sdk/member_columns.h"

namespace sdk {

MemberColumns::MemberColumns(const Header& header) : header_(header) {
  for (size_t i = 0; i < header.keys.size(); ++i) {
    const std::string& key = header.keys[i];
    keys_.SetToken(i, key.find_first_of("\"\\") == std::string::npos ? '"' + key + "\":" : "");
  }
}

}  // namespace sdk

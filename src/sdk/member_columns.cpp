#include "sdk/member_columns.h"

#include <algorithm>

namespace sdk {

MemberColumns::MemberColumns(const Header& header)
    : header_(header), tokens_(header.keys.size()) {
  for (size_t i = 0; i < header.keys.size(); ++i) {
    const std::string& key = header.keys[i];
    if (key.find_first_of("\"\\") != std::string::npos) continue;
    tokens_[i].text = '"' + key + "\":";
    tokens_[i].size = tokens_[i].text.size();
    tokens_[i].text.resize(std::max<size_t>(tokens_[i].size, 16), '\0');
  }
}

}  // namespace sdk

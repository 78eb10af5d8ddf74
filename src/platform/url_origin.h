// The origin of a URL (scheme, host and port) as libcurl's URL parser reads
// it, so that checks see a URL exactly as the request will.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace url {

// One part of a parsed URL ("" when absent).
std::string Part(CURLU* url, CURLUPart what, unsigned flags = 0);

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;  // the scheme's default port when none is written

  // The origin of a parsed URL.
  static Origin Of(CURLU* url);
  // The origin of `text`; false when libcurl cannot parse it.
  static bool Parse(std::string_view text, Origin* origin);

  // Scheme and host compared without regard to letter case.
  bool operator==(const Origin& other) const;
  // "https://host:443"
  std::string Text() const;
};

}  // namespace url

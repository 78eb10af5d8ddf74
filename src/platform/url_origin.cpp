/*
 * Reads a URL's parts through libcurl's URL API and builds, compares and prints origins from them.
 */
#include "platform/url_origin.h"

#include <memory>

#include "platform/ascii.h"

namespace url {

std::string Part(CURLU* url, CURLUPart what, unsigned flags) {
  char* part = nullptr;
  std::string out;
  if (curl_url_get(url, what, &part, flags) == CURLUE_OK && part != nullptr) out = part;
  // The caller owns the string libcurl returns; it is copied first, and freeing null is harmless.
  curl_free(part);
  return out;
}

Origin Origin::Of(CURLU* url) {
  return {Part(url, CURLUPART_SCHEME), Part(url, CURLUPART_HOST),
          Part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

bool Origin::Parse(std::string_view text, Origin* origin) {
  const std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  // libcurl needs a terminated string, which a string_view need not be. On failure `*origin` stays
  // as it was.
  if (url == nullptr ||
      curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return false;
  }
  *origin = Of(url.get());
  return true;
}

bool Origin::operator==(const Origin& other) const {
  return EqualIgnoringCase(scheme, other.scheme) && EqualIgnoringCase(host, other.host) &&
         port == other.port;
}

std::string Origin::Text() const { return scheme + "://" + host + ":" + port; }

}  // namespace url

// Any bytes through the configuration decoder. A configuration it accepts is
// written out as JSON again and must decode to the same settings.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "g/config.h"
#include "platform/unicode.h"

namespace {

// The comma goes before each entry but the first, so an empty list gives [] and the entries a and
// b give ["a","b"].
std::string Texts(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += fuzz::JsonString(list[i]);
  }
  return out + "]";
}

// Writes the settings that Same compares, so the two functions must change together: a field
// compared but not written here could come back as its default and fail the round trip. Strings go
// through JsonString so that quotes, backslashes and control bytes survive; numbers and booleans
// are written bare.
std::string Written(const g::GlobalConfig& c) {
  const sdk::OAuth2Config& o = c.OAuth2Config;
  const sdk::APIConfig& a = c.APIConfig;
  return "{\"oauth2_config\":{\"client_id\":" + fuzz::JsonString(o.ClientId) +
         ",\"client_secret\":" + fuzz::JsonString(o.ClientSecret) +
         ",\"base_url\":" + fuzz::JsonString(o.BaseUrl) + ",\"scopes\":" + Texts(o.Scopes) +
         ",\"timeout\":" + std::to_string(o.Timeout) +
         ",\"debug\":" + (o.Debug ? "true" : "false") +
         "},\"api_config\":{\"api_path\":" + fuzz::JsonString(a.APIPath) +
         ",\"page_size\":" + std::to_string(a.PageSize) +
         ",\"batch_size\":" + std::to_string(a.BatchSize) +
         ",\"UpdatedAtField\":" + fuzz::JsonString(a.UpdatedAtField) +
         "},\"output_file\":" + fuzz::JsonString(c.OutputFile) + "}";
}

// A setting left out of this comparison could change in the round trip without any check firing.
bool Same(const g::GlobalConfig& x, const g::GlobalConfig& y) {
  const sdk::OAuth2Config &a = x.OAuth2Config, &b = y.OAuth2Config;
  return a.ClientId == b.ClientId && a.ClientSecret == b.ClientSecret && a.BaseUrl == b.BaseUrl &&
         a.Scopes == b.Scopes && a.Timeout == b.Timeout && a.Debug == b.Debug &&
         x.APIConfig.APIPath == y.APIConfig.APIPath &&
         x.APIConfig.PageSize == y.APIConfig.PageSize &&
         x.APIConfig.BatchSize == y.APIConfig.BatchSize &&
         x.APIConfig.UpdatedAtField == y.APIConfig.UpdatedAtField && x.OutputFile == y.OutputFile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  g::GlobalConfig config;
  // Refused input is a normal result, not a finding. Only the raw input is trimmed, as Written
  // puts no space around its object.
  if (!g::decodeConfig(unicode::TrimUnicodeSpace(text), &config).ok()) return 0;
  const std::string written = Written(config);
  // Decoding into a fresh object keeps a setting the second pass fails to fill from passing with
  // the first pass's value.
  g::GlobalConfig again;
  FUZZ_CHECK(g::decodeConfig(written, &again).ok(), "a written configuration does not decode");
  FUZZ_CHECK(Same(config, again), "a written configuration decodes to other settings");
  return 0;
}

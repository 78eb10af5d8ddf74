/*
 * Splits the moment into calendar fields and formats them; a text of 64 bytes or more comes back
 * empty.
 */
#include "platform/time_text.h"

namespace base {

std::string FormatTime(std::time_t when, const char* format, bool utc) {
  std::tm parts{};
  utc ? gmtime_r(&when, &parts) : localtime_r(&when, &parts);
  char text[64];
  const size_t n = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, n);
}

}  // namespace base

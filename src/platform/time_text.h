// A moment as text: strftime's format in UTC or in the local time zone.
#pragma once

#include <ctime>
#include <string>

namespace base {

// `when` as `format` (strftime's) writes it, in UTC when `utc` is set and in
// local time otherwise; at most 63 bytes.
std::string FormatTime(std::time_t when, const char* format, bool utc);

}  // namespace base

/*
 * Formats Unix seconds as RFC 3339 local time. FormatRFC3339Local reloads the zone with tzset,
 * then FormatRFC3339LocalAsSet formats through localtime_r and the zone offset in tm_gmtoff.
 */
#include "fgw/cmd/local_time.h"

#include <time.h>

#include <cstdlib>

#include "base/format.h"

namespace spoolpeek {

std::string FormatRFC3339Local(int64_t unix_seconds) {
  ::tzset();  // localtime_r, unlike localtime, need not read TZ itself
  return FormatRFC3339LocalAsSet(unix_seconds);
}

std::string FormatRFC3339LocalAsSet(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local;
  if (::localtime_r(&t, &local) == nullptr) return "out of range";
  // tm_year counts from 1900. Widening before the addition keeps a far year from overflowing int.
  const int64_t year = static_cast<int64_t>(local.tm_year) + 1900;
  std::string text = base::Sprintf("%s%04d-%02d-%02dT%02d:%02d:%02d", year < 0 ? "-" : "", std::llabs(year),
                                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const long offset = local.tm_gmtoff;
  if (offset == 0) return text + "Z";
  // For example, +19800 seconds is 330 minutes, giving "+05:30". An offset of -45 seconds is 0
  // minutes, giving "-00:00".
  const long minutes = std::labs(offset) / 60;
  return text + base::Sprintf("%s%02d:%02d", offset < 0 ? "-" : "+", minutes / 60, minutes % 60);
}

}  // namespace spoolpeek

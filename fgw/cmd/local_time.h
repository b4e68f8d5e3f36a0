// Unix times as the inspector prints them.
#pragma once

#include <cstdint>
#include <string>

namespace spoolpeek {

// The time in the process's local time zone (TZ, as tzset reads it) in RFC 3339 form with
// whole seconds: "2023-11-14T23:13:20+01:00", or "...Z" when the zone's offset is zero. A
// zone offset that is not whole minutes is cut to its minutes. Years below 1000 are padded
// to four digits and years before year 0 get a minus sign. A time beyond the calendar's
// range (hundreds of billions of years away) gives "out of range".
std::string FormatRFC3339Local(int64_t unix_seconds);

// As FormatRFC3339Local, in the zone that the last tzset() loaded: for many times in a row,
// each of which would otherwise look at the zone file again (tzset checks it every time).
std::string FormatRFC3339LocalAsSet(int64_t unix_seconds);

}  // namespace spoolpeek

/*
 * Checks FormatRFC3339Local under POSIX TZ strings set per case: half-hour offsets and offsets
 * with seconds, then times from year -1 to year 10000 and past the range localtime_r takes.
 */
#include "fgw/cmd/local_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "testing/time_zone.h"

namespace spoolpeek {
namespace {

TEST(FormatRFC3339LocalTest, ZoneOffsets) {
  constexpr int64_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC
  struct Case {
    const char* tz;
    std::string want;
  } cases[] = {
      {"UTC0", "2023-11-14T22:13:20Z"},
      {"IST-5:30", "2023-11-15T03:43:20+05:30"},
      {"NST+3:30", "2023-11-14T18:43:20-03:30"},
      {"XST+0:00:45", "2023-11-14T22:12:35-00:00"},  // not Z: the offset is not zero
      {"LMT-0:01:15", "2023-11-14T22:14:35+00:01"},  // seconds of the offset are cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    testing_support::ScopedTimeZone zone(c.tz);
    // FormatRFC3339Local runs tzset itself, so the zone set for this case is the one it formats
    // in.
    EXPECT_EQ(FormatRFC3339Local(kNow), c.want);
  }
}

TEST(FormatRFC3339LocalTest, FarTimes) {
  testing_support::ScopedTimeZone zone("UTC0");
  EXPECT_EQ(FormatRFC3339Local(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Local(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(FormatRFC3339Local(-62135596800), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Local(-62198755200), "-0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Local(253402300800), "10000-01-01T00:00:00Z");
  // Both int64 extremes lie beyond what localtime_r can turn into a date, so each gives the
  // fallback text.
  EXPECT_EQ(FormatRFC3339Local(std::numeric_limits<int64_t>::max()), "out of range");
  EXPECT_EQ(FormatRFC3339Local(std::numeric_limits<int64_t>::min()), "out of range");
}

}  // namespace
}  // namespace spoolpeek

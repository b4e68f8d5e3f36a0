/*
 * Table tests for ParseDuration. Accepted texts are compared by nanosecond count; refused texts
 * are compared by the exact error message, which quotes the whole input.
 */
#include "faultrelay/duration.h"

#include <gtest/gtest.h>

namespace faultrelay {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

// The cases cover a fraction with nothing before the point (".5s") or after it ("1.s"), explicit
// signs, three units in one text, the micro-sign spelling, the largest whole hour count that fits
// in 64-bit nanoseconds, and a fraction of a single nanosecond.
TEST(ParseDurationTest, ValuesAndUnits) {
  struct Case {
    const char* text;
    nanoseconds value;
  } cases[] = {
      {"0", 0ns},
      {"90s", 90s},
      {"10m", 10min},
      {"1h30m", 90min},
      {"1.5h", 90min},
      {"250ms", 250ms},
      {"2us", 2us},
      {"3\u00b5s", 3us},
      {"7ns", 7ns},
      {".5s", 500ms},
      {"1.s", 1s},
      {"+5s", 5s},
      {"-1m", -1min},
      {"2h45m30s", 9930s},
      {"2562047h", 2562047h},
      {"0.000000001s", 1ns},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(got->count(), c.value.count()) << c.text;
  }
}

// "10 s" shows that the space is read as part of the unit. "1h30" fails only at its last group,
// after "1h" has already been accepted.
TEST(ParseDurationTest, MalformedTextIsRefusedWithItsReason) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "time: invalid duration \"\""},
      {"abc", "time: invalid duration \"abc\""},
      {"10", "time: missing unit in duration \"10\""},
      {"1h30", "time: missing unit in duration \"1h30\""},
      {"10x", "time: unknown unit \"x\" in duration \"10x\""},
      {"10 s", "time: unknown unit \" s\" in duration \"10 s\""},
      {".s", "time: invalid duration \".s\""},
      {"-", "time: invalid duration \"-\""},
      {"3000000h", "time: invalid duration \"3000000h\""},  // beyond 64-bit nanoseconds
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().Text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace faultrelay

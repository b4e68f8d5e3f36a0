/*
 * Tests Logger by writing into a StringWriter with a fixed or steerable clock, and CreateLogger
 * through real files in a temporary directory. Time zones are switched per case with
 * ScopedTimeZone, so the expected stamps depend only on kInstant and the zone. The sampling tests
 * compare what was written against the counts Sampled allows within one second and across seconds.
 */
#include "logger/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/path.h"
#include "testing/temp_dir.h"
#include "testing/time_zone.h"

namespace logger {
namespace {

using std::chrono::system_clock;
using ::testing::MatchesRegex;

// 2024-03-05T06:07:08.009 UTC.
const system_clock::time_point kInstant = system_clock::from_time_t(1709618828) + std::chrono::milliseconds(9);

TEST(LoggerTest, LineLayoutWithLocalTimeAndFields) {
  struct Case {
    const char* tz;
    const char* stamp;
  };
  // POSIX TZ strings count west as positive. "XYZ-01:30" is 1h30 east, so 06:07 UTC shows as
  // 07:37+0130, and "XYZ5" is five hours west, showing 01:07-0500.
  for (Case c : {Case{"UTC0", "2024-03-05T06:07:08.009Z"}, Case{"XYZ-01:30", "2024-03-05T07:37:08.009+0130"},
                 Case{"XYZ5", "2024-03-05T01:07:08.009-0500"}}) {
    testing_support::ScopedTimeZone zone(c.tz);
    base::StringWriter out;
    Logger log(LoggerSettings{}, {&out}, [] { return kInstant; });
    // The error field holds a double quote, which the expected line shows escaped inside the JSON
    // value.
    log.Error("Failed to read sentry tags file", {{"path", "/var/x"}, {"error", "open \"x\": gone"}});
    log.Info("plain");
    EXPECT_EQ(out.bytes(), base::Sprintf("%s\tERROR\tFailed to read sentry tags file\t"
                                         "{\"path\": \"/var/x\", \"error\": \"open \\\"x\\\": gone\"}\n"
                                         "%s\tINFO\tplain\n",
                                         c.stamp, c.stamp));
  }
}

TEST(LoggerTest, DebugModeShowsTheCallerBeforeTheMessage) {
  base::StringWriter out;
  Logger log(LoggerSettings{.debug = true, .min_level = Level::kDebug}, {&out});
  log.Log(Level::kDebug, "hello");
  // The caller column keeps only the last directory and file name, hence logger/logger_test.cpp.
  EXPECT_THAT(out.bytes(), MatchesRegex(".*\tDEBUG\tlogger/logger_test.cpp:[0-9]+\thello\n"));
}

TEST(LoggerTest, SamplingThinsRepeatsWithinOneSecond) {
  base::StringWriter out;
  system_clock::time_point now = kInstant;
  // The clock returns the captured now, so all 100 calls fall in one second until now is advanced
  // below.
  Logger log(LoggerSettings{}, {&out}, [&] { return now; });
  std::vector<int> written;
  for (int i = 1; i <= 100; ++i) {
    size_t before = out.bytes().size();
    log.Info("again");
    if (out.bytes().size() > before) written.push_back(i);
  }
  std::vector<int> want;
  for (int i = 1; i <= 25; ++i) want.push_back(i);
  want.insert(want.end(), {50, 75, 100});
  EXPECT_EQ(written, want);

  // Another message, another level and the next second each count afresh.
  out.clear();
  log.Info("other");
  log.Error("again");
  // A new second clears the counts. The 101st info "again" would otherwise be dropped, but here it
  // is written as the first of its second.
  now += std::chrono::seconds(1);
  log.Info("again");
  EXPECT_EQ(std::count(out.bytes().begin(), out.bytes().end(), '\n'), 3);
}

TEST(LoggerTest, DebugModeSamplesNothing) {
  base::StringWriter out;
  Logger log(LoggerSettings{.debug = true, .min_level = Level::kDebug}, {&out}, [] { return kInstant; });
  for (int i = 0; i < 60; ++i) log.Info("again");
  EXPECT_EQ(std::count(out.bytes().begin(), out.bytes().end(), '\n'), 60);
}

TEST(CreateLoggerTest, MinimumLevelAndSampling) {
  struct Case {
    bool debug;
    int8_t level;
    Level want;
  };
  // Levels 7 and -1 fall back to info. Debug mode overrides level 3 with debug. Sampling inputs 0
  // and -3 both become 25.
  for (Case c : {Case{false, 7, Level::kInfo}, Case{false, -1, Level::kInfo}, Case{false, 2, Level::kError},
                 Case{false, 5, Level::kFatal}, Case{true, 3, Level::kDebug}}) {
    auto log = CreateLogger(c.debug, {}, c.level, 0, -3);
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ((*log)->settings().min_level, c.want) << int{c.level};
    EXPECT_EQ((*log)->settings().sample_first, 25);
    EXPECT_EQ((*log)->settings().sample_thereafter, 25);
  }
  auto log = CreateLogger(false, {}, 0, 3, 7);
  EXPECT_EQ((*log)->settings().sample_first, 3);
  EXPECT_EQ((*log)->settings().sample_thereafter, 7);
}

TEST(CreateLoggerTest, FileOutputsAndTheirFailure) {
  testing_support::TempDir dir;
  // Level 2 is error, so the Info call below writes nothing to the file.
  auto log = CreateLogger(false, {dir.Join("a.log")}, 2, 0, 0);
  ASSERT_TRUE(log.has_value()) << log.error().Text();
  (*log)->Info("dropped below the minimum level");
  (*log)->Error("kept");
  EXPECT_THAT(testing_support::ReadFileOrDie(dir.Join("a.log")), MatchesRegex("[^\t]+\tERROR\tkept\n"));

  // The parent directories do not exist, so opening fails, and the error text carries the path.
  auto bad = CreateLogger(false, {dir.Join("missing/dir/a.log")}, 0, 0, 0);
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().Text(), ::testing::HasSubstr("missing/dir/a.log"));
}

}  // namespace
}  // namespace logger

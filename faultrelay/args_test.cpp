/*
 * Tests the command-line parser and the three readers of its record: timeLimit, monitor and
 * selectMode. Most tests feed argument lists through the Parse helper, which records a failed
 * parse as a test failure and then returns a default record so that later expectations still run.
 * The table-driven tests loop over their cases and stream the argument list with any mismatch so
 * that the failing case can be identified. Only ValueOptionInLastPlaceFails calls parseArgs
 * directly, because it is the one test here that expects parsing to fail.
 */
#include "faultrelay/args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace faultrelay {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Args = std::vector<std::string>;

// On a failed parse, value_or returns a default record (project "agent", everything else empty or
// false), so the caller compares against defaults instead of stopping.
ParsedArgs Parse(const Args& args) {
  auto parsed = parseArgs(args);
  // gtest evaluates the streamed message only when the expectation fails, so error() is called
  // only on a result that holds an error.
  EXPECT_TRUE(parsed.has_value()) << parsed.error().Text();
  return parsed.value_or(ParsedArgs{});
}

// Once the command has begun, option-like arguments belong to it ("ls -p x"). A first "--" ends
// the options, so a second "--" becomes the command. Unknown dashes ("-x", "-"), "--message=hi"
// and the empty string all count as the start of a command.
TEST(ParseArgsTest, CommandBeginsAtTheFirstArgumentThatIsNoOption) {
  struct Case {
    Args args;
    Args command;
  } cases[] = {
      {{}, {}},
      {{"--"}, {}},
      {{"ls", "-l"}, {"ls", "-l"}},
      {{"ls", "-p", "x"}, {"ls", "-p", "x"}},
      {{"--", "--message", "x"}, {"--message", "x"}},
      {{"-p", "scripts", "--", "--"}, {"--"}},
      {{"--message=hi"}, {"--message=hi"}},
      {{"-x", "y"}, {"-x", "y"}},
      {{"-"}, {"-"}},
      {{"", "a"}, {"", "a"}},
      {{"-p", "scripts", "true", "--message", "m"}, {"true", "--message", "m"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.args).WrappedCommand, c.command) << ::testing::PrintToString(c.args);
  }
}

// Repeated single-value options keep the last value: the project ends as "agent" and the message
// as "b". List options append in order. The "--" after --level is consumed as its value, so it
// does not end the options and the following --tag is still parsed.
TEST(ParseArgsTest, ValueOptionsFillTheRecord) {
  ParsedArgs got = Parse(
      {"-p",    "scripts", "--project", "agent", "--message", "a",    "--message",     "b",  "--level",       "--",
       "--tag", "k=1",     "--tag",     "-p",    "--extra",   "e=@-", "--fingerprint", "f1", "--fingerprint", "f2"});
  EXPECT_EQ(got.Project, "agent");
  EXPECT_TRUE(got.EventMode);
  EXPECT_EQ(got.Message, "b");
  EXPECT_EQ(got.Level, "--");  // a value is taken as it is, whatever it looks like
  EXPECT_THAT(got.Tags, ElementsAre("k=1", "-p"));
  EXPECT_THAT(got.Extras, ElementsAre("e=@-"));
  EXPECT_THAT(got.Fingerprint, ElementsAre("f1", "f2"));
  EXPECT_THAT(got.WrappedCommand, IsEmpty());
}

// Each event option is given an empty value to show that the option's presence, not its content,
// sets EventMode. The project option alone leaves it unset.
TEST(ParseArgsTest, EventModeIsSetByEveryEventOptionEvenWhenEmptyButNotByTheProject) {
  for (const char* option : {"--message", "--level", "--tag", "--extra", "--fingerprint"}) {
    EXPECT_TRUE(Parse({option, ""}).EventMode) << option;
  }
  ParsedArgs project = Parse({"-p", "scripts", "--project", "x"});
  EXPECT_FALSE(project.EventMode);
  EXPECT_EQ(project.Project, "x");
  EXPECT_EQ(Parse({}).Project, "agent");
}

TEST(ParseArgsTest, ValueOptionInLastPlaceFails) {
  for (const char* option :
       {"-p", "--project", "--message", "--level", "--tag", "--extra", "--fingerprint", "--timeout", "--kill-after",
        "--monitor", "--schedule", "--checkin-margin", "--max-runtime"}) {
    // Putting "--message m" first makes the value-less option the last argument. The expected text
    // names the option as it was written, including the short -p.
    auto parsed = parseArgs({"--message", "m", option});
    ASSERT_FALSE(parsed.has_value()) << option;
    EXPECT_EQ(parsed.error().Text(), std::string("flag ") + option + " requires a value");
  }
}

// -h after the project value stops the parsing before the trailing --tag, which would otherwise
// fail for lack of a value. After "--", or once "ls" has begun the command, --help and --version
// are only command arguments.
TEST(ParseArgsTest, HelpAndVersionInFrontOfTheCommandEndTheParsing) {
  struct Case {
    Args args;
    bool help, version;
    Args command;
  } cases[] = {
      {{"--help"}, true, false, {}},
      {{"-h", "ls"}, true, false, {}},
      {{"-p", "scripts", "--help", "--tag"}, true, false, {}},  // the value-less --tag is not looked at
      {{"--version"}, false, true, {}},
      {{"--", "--help"}, false, false, {"--help"}},
      {{"ls", "--version"}, false, false, {"ls", "--version"}},
      {{"--message", "--help"}, false, false, {}},  // a value, whatever it looks like
  };
  for (const auto& c : cases) {
    ParsedArgs got = Parse(c.args);
    EXPECT_EQ(got.Help, c.help) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got.Version, c.version) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got.WrappedCommand, c.command) << ::testing::PrintToString(c.args);
  }
}

// Without --timeout, timeLimit succeeds with no limit. With --timeout alone, the grace defaults to
// 10 s and text keeps the raw option value.
TEST(TimeLimitTest, TimeoutAndGraceFromTheCommandLine) {
  using namespace std::chrono_literals;
  auto none = timeLimit(Parse({"ls"}));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto limit = timeLimit(Parse({"--timeout", "90s", "ls"}));
  ASSERT_TRUE(limit.has_value() && limit->has_value());
  EXPECT_EQ((*limit)->timeout, 90s);
  EXPECT_EQ((*limit)->kill_after, 10s);
  EXPECT_EQ((*limit)->text, "90s");
  // The options come in either order. A grace of "0" is accepted, and "1h30m" adds its two units
  // up to 90 minutes.
  limit = timeLimit(Parse({"--kill-after", "0", "--timeout", "1h30m", "ls"}));
  ASSERT_TRUE(limit.has_value() && limit->has_value());
  EXPECT_EQ((*limit)->timeout, 90min);
  EXPECT_EQ((*limit)->kill_after, 0s);
}

// "90" fails in the duration parser, and its message is prefixed with the option name. "0" parses
// but is refused as a zero limit. "-5s" is refused as negative. A grace without --timeout is
// refused even when the grace itself is valid.
TEST(TimeLimitTest, MalformedLimitsAreRefused) {
  struct Case {
    Args args;
    std::string error;
  } cases[] = {
      {{"--timeout", "90", "ls"}, "--timeout: time: missing unit in duration \"90\""},
      {{"--timeout", "0", "ls"}, "--timeout: \"0\" is no time at all"},
      {{"--timeout", "-5s", "ls"}, "--timeout: \"-5s\" is below zero"},
      {{"--timeout", "5s", "--kill-after", "soon", "ls"}, "--kill-after: time: invalid duration \"soon\""},
      {{"--kill-after", "5s", "ls"}, "--kill-after needs --timeout"},
  };
  for (const auto& c : cases) {
    auto limit = timeLimit(Parse(c.args));
    ASSERT_FALSE(limit.has_value()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(limit.error().Text(), c.error);
  }
}

// No --monitor gives no monitor. --monitor alone gives the slug with no config. Adding --schedule
// builds a config that carries the crontab and whole-minute values.
TEST(MonitorTest, MonitorWithItsConfiguration) {
  auto none = monitor(Parse({"ls"}));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto bare = monitor(Parse({"--monitor", "nightly", "ls"}));
  ASSERT_TRUE(bare.has_value() && bare->has_value());
  EXPECT_EQ((*bare)->slug, "nightly");
  EXPECT_FALSE((*bare)->config.has_value());
  auto full = monitor(
      Parse({"--monitor", "nightly", "--schedule", "0 3 * * *", "--checkin-margin", "5", "--max-runtime", "60", "ls"}));
  ASSERT_TRUE(full.has_value() && full->has_value() && (*full)->config.has_value());
  EXPECT_EQ((*full)->config->crontab, "0 3 * * *");
  EXPECT_EQ((*full)->config->checkin_margin, 5);
  EXPECT_EQ((*full)->config->max_runtime, 60);
}

// A schedule or a run time without a monitor shares one message. A margin needs a schedule. "5m"
// is not a bare number and "0" is not above zero, so both get the minutes message.
TEST(MonitorTest, MalformedMonitorOptionsAreRefused) {
  struct Case {
    Args args;
    std::string error;
  } cases[] = {
      {{"--schedule", "* * * * *", "ls"}, "--schedule, --checkin-margin and --max-runtime need --monitor"},
      {{"--max-runtime", "5", "ls"}, "--schedule, --checkin-margin and --max-runtime need --monitor"},
      {{"--monitor", "m", "--checkin-margin", "5", "ls"}, "--checkin-margin and --max-runtime need --schedule"},
      {{"--monitor", "m", "--schedule", "* * * * *", "--checkin-margin", "5m", "ls"},
       "--checkin-margin: \"5m\" is no number of minutes"},
      {{"--monitor", "m", "--schedule", "* * * * *", "--max-runtime", "0", "ls"},
       "--max-runtime: \"0\" is no number of minutes"},
  };
  for (const auto& c : cases) {
    auto got = monitor(Parse(c.args));
    ASSERT_FALSE(got.has_value()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

// Event options combined with a command, or with a wrapped-command option such as --timeout, give
// 2 and write the cannot-mix line. Event options alone select event mode. A command selects
// wrapped mode even with -p. No arguments, a lone "--" or only a project give 1 and write nothing.
TEST(SelectModeTest, ModeRules) {
  struct Case {
    Args args;
    std::expected<Mode, int> mode;
    std::string errors;
  } cases[] = {
      {{"--message", "hello", "ls"},
       std::unexpected(2),
       "faultrelay: cannot mix event-emission flags with a wrapped command\n"},
      {{"--message", "hello"}, Mode::kEventEmission, ""},
      {{"--timeout", "1s", "--message", "hello"},
       std::unexpected(2),
       "faultrelay: cannot mix event-emission flags with a wrapped command\n"},
      {{"--timeout", "1s", "ls"}, Mode::kWrappedCommand, ""},
      {{"--level", "warning"}, Mode::kEventEmission, ""},
      {{"-p", "scripts", "ls"}, Mode::kWrappedCommand, ""},
      {{}, std::unexpected(1), ""},
      {{"--"}, std::unexpected(1), ""},
      {{"-p", "scripts"}, std::unexpected(1), ""},
  };
  // A fresh writer per case makes each expected error text cover that case alone.
  for (const auto& c : cases) {
    base::StringWriter errors;
    EXPECT_EQ(selectMode(Parse(c.args), errors), c.mode) << ::testing::PrintToString(c.args);
    EXPECT_EQ(errors.bytes(), c.errors) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace faultrelay

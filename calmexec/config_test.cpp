/*
 * Tests the runner's command-line parsing: parseSubsliceKey on its own, then NewConfig through a
 * helper that puts the program name first and keeps what the flag parser prints. The cases cover
 * the accepted forms of flags and numbers, the exact text of each refusal, the flag listing of
 * each action, and keys whose sub-slice path would step out of its slice.
 */
#include "calmexec/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"

namespace calmexec {
namespace {

using ::testing::HasSubstr;

TEST(ParseSubsliceKeyTest, Examples) {
  // Each part between hyphens becomes NAME.slice: "-a--b-" splits into "", "a", "", "b", "", the
  // three empty parts are dropped, and a.slice/b.slice is left. A part that only trimming empties
  // is kept: the ".." of "x-.." is not empty, so it is trimmed to nothing and still gives
  // ".slice".
  const std::pair<std::string, std::string> cases[] = {
      {"on-demand", "on.slice/demand.slice"},
      {"background", "background.slice"},
      {"-a--b-", "a.slice/b.slice"},
      {"", ""},
      {"---", ""},
      {"x-..", "x.slice/.slice"},
      {"/a/-b.", "a.slice/b.slice"},
      {"x/../y", "x/../y.slice"},  // only the ends of a part are trimmed; Parse refuses it
  };
  // The key is streamed after a failed check so that the report names the failing case.
  for (const auto& [key, path] : cases) EXPECT_EQ(parseSubsliceKey(key), path) << key;
}

// Both outcomes of one parse: the config or its error, and the flag parser's own output, which the
// listing tests compare in full.
struct Parsed {
  std::expected<Config, base::Error> config;
  std::string diagnostics;  // what the flag parser printed
};

Parsed Parse(std::vector<std::string> args) {
  // NewConfig expects argv as the process got it, program name first; that name is the one the
  // usage listing shows ("Usage of calmexec").
  args.insert(args.begin(), "calmexec");
  base::StringWriter errors;
  auto config = NewConfig(args, errors);
  return {std::move(config), errors.bytes()};
}

TEST(NewConfigTest, Run) {
  // Hex ("0x3") and leading-zero ("03") numbers both read as 3, a single dash and the NAME=VALUE
  // form are accepted, and every word after "--" goes to the command even when it looks like a
  // flag.
  Parsed p = Parse({"run", "--intensity-cpu", "0x3", "-intensity-io=03", "--key", "on-demand", "--key=scan", "--", "ls",
                    "-l", "--key", "x"});
  ASSERT_TRUE(p.config.has_value()) << p.config.error().Text();
  EXPECT_EQ(p.config->Action, "run");
  EXPECT_EQ(p.config->IntensityCPU, 3u);
  EXPECT_EQ(p.config->IntensityIO, 3u);
  EXPECT_EQ(p.config->Key, "scan.slice") << "a flag given twice takes its last value";
  EXPECT_EQ(p.config->TailArgs, (std::vector<std::string>{"ls", "-l", "--key", "x"}));
  EXPECT_FALSE(p.config->DryRun);
  EXPECT_EQ(p.diagnostics, "");

  // --dry-run takes no value, so "true" right after the flags is the command.
  Parsed dry = Parse({"run", "--dry-run", "--intensity-cpu", "1", "--intensity-io", "1", "--key", "k", "true"});
  ASSERT_TRUE(dry.config.has_value()) << dry.config.error().Text();
  EXPECT_TRUE(dry.config->DryRun);
  EXPECT_EQ(dry.config->TailArgs, (std::vector<std::string>{"true"}));
}

TEST(NewConfigTest, ShowIgnoresWordsAfterTheFlags) {
  // For show the key is still turned into its nested path, but words after the flags do not become
  // a command.
  Parsed p = Parse({"show", "--key", "on-demand", "extra", "words"});
  ASSERT_TRUE(p.config.has_value()) << p.config.error().Text();
  EXPECT_EQ(p.config->Key, "on.slice/demand.slice");
  EXPECT_TRUE(p.config->TailArgs.empty());
  EXPECT_TRUE(Parse({"show"}).config.has_value()) << "an empty key is fine for show";
  EXPECT_TRUE(Parse({"start"}).config.has_value()) << "an unknown action is refused by Run, not here";
}

TEST(NewConfigTest, Errors) {
  // Only one failure is reported: with both levels out of range the CPU one is named, and a
  // missing --intensity-io stays 0 and fails its own range check. A key of "-" splits into empty
  // parts only, so its path is empty as if no key were given. 18446744073709551616 is one past the
  // largest value a uint64_t holds.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"run", "--intensity-cpu", "9", "--intensity-io", "3", "--key", "k"}, "cpu intensity should be in range 1-7"},
      {{"run", "--intensity-cpu", "0", "--intensity-io", "0", "--key", "k"}, "cpu intensity should be in range 1-7"},
      {{"run", "--intensity-cpu", "7", "--key", "k"}, "io intensity should be in range 1-7"},
      {{"run", "--intensity-cpu", "1", "--intensity-io", "8", "--key", "k"}, "io intensity should be in range 1-7"},
      {{"run", "--intensity-cpu", "1", "--intensity-io", "1", "true"}, "run action without --key arg"},
      {{"run", "--intensity-cpu", "1", "--intensity-io", "1", "--key", "-", "true"}, "run action without --key arg"},
      {{"run", "--intensity-cpu", "x", "--key", "k"}, "invalid value \"x\" for flag -intensity-cpu: parse error"},
      {{"run", "--intensity-cpu", "18446744073709551616"},
       "invalid value \"18446744073709551616\" for flag -intensity-cpu: value out of range"},
      {{"run", "--key"}, "flag needs an argument: -key"},
      {{"run", "---key", "k"}, "bad flag syntax: ---key"},
      {{"show", "--intensity-io", "3"}, "flag provided but not defined: -intensity-io"},
      {{"show", "-h"}, "flag: help requested"},
  };
  for (const auto& [args, message] : cases) {
    Parsed p = Parse(args);
    // ASSERT rather than EXPECT: calling error() on an expected that holds a value is undefined
    // behaviour.
    ASSERT_FALSE(p.config.has_value()) << message;
    EXPECT_EQ(p.config.error().Text(), message);
  }
}

TEST(NewConfigTest, ActionIsRequired) {
  base::StringWriter errors;
  auto config = NewConfig({"calmexec"}, errors);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().Text(), "action is not specified");
  // An empty vector, without even the program name, is refused as well; its message is not pinned
  // down here.
  EXPECT_FALSE(NewConfig({}, errors).has_value());
}

TEST(NewConfigTest, FlagParserListsTheFlagsOfTheAction) {
  // After an unknown flag the listing shows only the flags that the action registers, so show
  // lists -key alone.
  Parsed show = Parse({"show", "--intensity-io", "3"});
  EXPECT_EQ(show.diagnostics,
            "flag provided but not defined: -intensity-io\n"
            "Usage of calmexec:\n"
            "  -key string\n"
            "    \tspecifies cgroups subslice to apply intensities\n");

  // --help prints the listing with no error line before it.
  Parsed help = Parse({"run", "--help"});
  EXPECT_EQ(help.diagnostics,
            "Usage of calmexec:\n"
            "  -dry-run\n"
            "    \tprint the limits a run would apply, and run nothing\n"
            "  -intensity-cpu uint\n"
            "    \tvalue in range 1-7, defines intensity of limited CPU\n"
            "  -intensity-io uint\n"
            "    \tvalue in range 1-7, defines intensity of limited IO\n"
            "  -key string\n"
            "    \tspecifies cgroups subslice to apply intensities\n");
}

// A key may not lead the cgroup path out of its slice, nor name an empty element: the runner
// creates and writes the cgroup's directories as root.
TEST(NewConfigTest, KeyThatLeavesTheSliceIsRefused) {
  // Each key yields a path holding a ".." or "." element or an empty one from "//": "a/../b-c",
  // for one, gives a/../b.slice/c.slice. The check is made for show as for run.
  for (const std::string key : {"x/../../../../tmp/y", "a/./b", "a//../b", "a/../b-c", "a//b", "a-b//c"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show", "--key", key},
          {"run", "--intensity-cpu", "1", "--intensity-io", "1", "--key", key, "true"}}) {
      Parsed p = Parse(args);
      ASSERT_FALSE(p.config.has_value()) << key;
      EXPECT_THAT(p.config.error().Text(), HasSubstr("invalid key " + base::Quote(key))) << key;
    }
  }
  // Dots and slashes at the ends of a part are trimmed away and stay harmless.
  EXPECT_EQ(Parse({"show", "--key", "../etc-x/..-.."}).config->Key, "etc.slice/x.slice/.slice");
  // The message quotes the key as given and the path made of it, and names the element that was
  // found.
  Parsed p = Parse({"run", "--intensity-cpu", "1", "--intensity-io", "1", "--key", "x/../../../../tmp/y", "true"});
  EXPECT_EQ(p.config.error().Text(),
            "invalid key \"x/../../../../tmp/y\": its sub-slice path \"x/../../../../tmp/y.slice\" holds the element "
            "\"..\"");
}

}  // namespace
}  // namespace calmexec

/*
 * Tests FlagSet end to end through a StringWriter that captures everything it prints. It covers
 * the accepted argument forms and what is left in Args, the boolean spellings, and each
 * rejection's message and exact output. It also covers help handling, a replaced usage, Value and
 * IsSet, the integer spellings that are accepted or refused, and the layout of the usage listing.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/format.h"

namespace base {
namespace {

using Args = std::vector<std::string>;

// The fixture's flags as the usage listing shows them.
constexpr std::string_view kUsage =
    "Usage of prog:\n"
    "  -b\tswitch\n"
    "  -n int\n"
    "    \tcount (default 7)\n"
    "  -name string\n"
    "    \tyour name\n"
    "  -u uint\n"
    "    \tsize\n";

// out_ is declared before flags_ so it exists when flags_ takes a reference to it. The variables
// start at values unlike the defaults so the definitions can be seen overwriting them.
class FlagSetTest : public ::testing::Test {
 protected:
  // kUsage follows from these definitions. -b is one letter and boolean, so its usage shares its
  // line, and -n shows its default 7. The empty name default and the 0 of -u are zero values, so
  // they show none.
  FlagSetTest() {
    flags_.BoolVar(&b_, "b", false, "switch");
    flags_.StringVar(&name_, "name", "", "your name");
    flags_.Int64Var(&n_, "n", 7, "count");
    flags_.Uint64Var(&u_, "u", 0, "size");
  }

  Error Parse(const Args& args) { return flags_.Parse(args); }

  StringWriter out_;
  FlagSet flags_{"prog", out_};
  bool b_ = true;
  std::string name_ = "unset";
  int64_t n_ = 0;
  uint64_t u_ = 1;
};

TEST_F(FlagSetTest, DefinitionStoresDefaults) {
  EXPECT_FALSE(b_);
  EXPECT_EQ(name_, "");
  EXPECT_EQ(n_, 7);
  EXPECT_EQ(u_, 0u);
}

// Each case builds a fresh FlagSet, so no value carries over from an earlier case, and a
// successful parse must print nothing.
TEST(FlagSetFormsTest, ValuesAndRemainingArguments) {
  struct Case {
    Args args;
    std::string name;
    bool b;
    int64_t n;
    Args rest;
  } cases[] = {
      {{"-name", "x"}, "x", false, 7, {}},
      {{"--name", "x"}, "x", false, 7, {}},
      {{"-name=x"}, "x", false, 7, {}},
      {{"--name=x", "rest"}, "x", false, 7, {"rest"}},
      {{"-name=a=b"}, "a=b", false, 7, {}},
      {{"-name="}, "", false, 7, {}},
      {{"-name", "-n"}, "-n", false, 7, {}},  // the value is taken even when it looks like a flag
      {{"-name", ""}, "", false, 7, {}},
      {{"-b"}, "", true, 7, {}},
      {{"--b"}, "", true, 7, {}},
      {{"-b", "false"}, "", true, 7, {"false"}},  // a boolean never takes the next argument
      {{"-n", "1", "-n=2"}, "", false, 2, {}},    // the last value wins
      {{"-n", "-3"}, "", false, -3, {}},
      {{"cmd", "-b"}, "", false, 7, {"cmd", "-b"}},
      {{"-", "-b"}, "", false, 7, {"-", "-b"}},
      {{"-b", "--", "-n", "1"}, "", true, 7, {"-n", "1"}},
      {{"--", "--"}, "", false, 7, {"--"}},
      {{}, "", false, 7, {}},
  };
  // Of note: "-" alone and "cmd" end the flags, and of two "--" only the first is consumed.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    bool b = true;
    std::string name;
    // Left uninitialised because Int64Var writes the default 7 before Parse runs.
    int64_t n;
    StringWriter out;
    FlagSet flags("prog", out);
    flags.BoolVar(&b, "b", false, "");
    flags.StringVar(&name, "name", "", "");
    flags.Int64Var(&n, "n", 7, "");
    ASSERT_TRUE(flags.Parse(c.args).ok());
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(b, c.b);
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(flags.Args(), c.rest);
    // Successful parses print nothing to the output.
    EXPECT_EQ(out.bytes(), "");
  }
}

TEST_F(FlagSetTest, BooleanValues) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    b_ = false;
    // The =text form is the only way to give a boolean a value.
    ASSERT_TRUE(Parse({Sprintf("-b=%s", yes)}).ok()) << yes;
    EXPECT_TRUE(b_) << yes;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    b_ = true;
    ASSERT_TRUE(Parse({Sprintf("--b=%s", no)}).ok()) << no;
    EXPECT_FALSE(b_) << no;
  }
}

// Every rejection prints its message, a line feed and the usage, and returns the message.
TEST_F(FlagSetTest, Errors) {
  // "-b -help2" parses -b and then fails on help2, which is not a help name. "-u -1" is a parse
  // error because an unsigned value takes no sign. 9223372036854775808 is one past int64_t's
  // maximum.
  struct Case {
    Args args;
    std::string message;
  } cases[] = {
      {{"---name=x"}, "bad flag syntax: ---name=x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-b", "-help2"}, "flag provided but not defined: -help2"},
      {{"-name"}, "flag needs an argument: -name"},
      {{"-n"}, "flag needs an argument: -n"},
      {{"--u"}, "flag needs an argument: -u"},
      {{"-b=yes"}, "invalid boolean value \"yes\" for -b: parse error"},
      {{"-b="}, "invalid boolean value \"\" for -b: parse error"},
      {{"-n", "x"}, "invalid value \"x\" for flag -n: parse error"},
      {{"-n="}, "invalid value \"\" for flag -n: parse error"},
      {{"-u", "-1"}, "invalid value \"-1\" for flag -u: parse error"},
      {{"-u=18446744073709551616"}, "invalid value \"18446744073709551616\" for flag -u: value out of range"},
      {{"-n", "9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -n: value out of range"},
  };
  // n_ is reset before every case, so the check below shows that a rejected integer, such as "x"
  // for -n, never reaches the variable.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    out_.clear();
    n_ = 7;
    Error err = Parse(c.args);
    EXPECT_EQ(err.Text(), c.message);
    // A rejection carries its own identity, never ErrHelp.
    EXPECT_FALSE(Is(err, ErrHelp));
    EXPECT_EQ(out_.bytes(), c.message + "\n" + std::string(kUsage));
    EXPECT_EQ(n_, 7) << "a rejected value must not be stored";
  }
}

TEST_F(FlagSetTest, HelpPrintsOnlyTheUsage) {
  for (const char* help : {"-h", "--h", "-help", "--help", "-help=1"}) {
    SCOPED_TRACE(help);
    out_.clear();
    // Parsing stops at the help request, so the undefined -x after it is never reached.
    Error err = Parse({"-b", help, "-x"});
    EXPECT_TRUE(Is(err, ErrHelp));
    EXPECT_EQ(err.Text(), "flag: help requested");
    // Only the usage is printed; no message line comes before it.
    EXPECT_EQ(out_.bytes(), kUsage);
  }
}

TEST_F(FlagSetTest, DefinedHelpFlagIsAnOrdinaryFlag) {
  bool help = false;
  flags_.BoolVar(&help, "help", false, "show help");
  // The defined flag is found before the help check, so no usage is printed.
  ASSERT_TRUE(Parse({"--help"}).ok());
  EXPECT_TRUE(help);
  EXPECT_EQ(out_.bytes(), "");
}

TEST_F(FlagSetTest, ReplacedUsageIsUsedOnErrors) {
  int calls = 0;
  flags_.SetUsage([&] {
    ++calls;
    WriteAll(out_, "custom\n").IgnoreError();
  });
  // The replacement runs for the error and again for the help request, and the error message is
  // still printed ahead of it.
  EXPECT_FALSE(Parse({"-x"}).ok());
  EXPECT_TRUE(Is(Parse({"-h"}), ErrHelp));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(out_.bytes(), "flag provided but not defined: -x\ncustom\ncustom\n");
}

TEST_F(FlagSetTest, ValueAndIsSet) {
  // Before Parse, Value shows the defaults as text.
  EXPECT_EQ(flags_.Value("n"), "7");
  EXPECT_EQ(flags_.Value("b"), "false");
  EXPECT_FALSE(flags_.IsSet("n"));
  ASSERT_TRUE(Parse({"-n", "7", "-name", "a b", "-b", "-u=0x10"}).ok());
  EXPECT_TRUE(flags_.IsSet("n")) << "set to its default still counts";
  EXPECT_TRUE(flags_.IsSet("name"));
  EXPECT_EQ(flags_.Value("name"), "a b");
  EXPECT_EQ(flags_.Value("b"), "true");
  // "-u=0x10" was parsed as hexadecimal, and Value renders it back in decimal.
  EXPECT_EQ(flags_.Value("u"), "16");
  EXPECT_EQ(flags_.Value("missing"), "");
  EXPECT_FALSE(flags_.IsSet("missing"));
}

// Covers every accepted signed spelling, including octal by a bare leading 0, underscores between
// digits, and both ends of int64_t's range.
TEST(FlagSetIntegerTest, SignedForms) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string text;
    int64_t want;
  } cases[] = {
      {"3", 3},
      {"03", 3},
      {"0x3", 3},
      {"0X1f", 31},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"0b101", 5},
      {"0B1", 1},
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"-42", -42},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"0_7", 7},
      {"-0b1_1", -3},
      {"-9223372036854775808", kMin},
      {"9223372036854775807", kMax},
      {"0x7fffffffffffffff", kMax},
  };
  // "-9223372036854775808" passes because a magnitude of 2^63 is allowed only with a minus sign.
  for (const auto& c : cases) {
    StringWriter out;
    FlagSet flags("", out);
    int64_t n = 99;
    flags.Int64Var(&n, "n", 0, "");
    // On failure, the printed diagnostic is added to the test message.
    ASSERT_TRUE(flags.Parse({"-n=" + c.text}).ok()) << c.text << ": " << out.bytes();
    EXPECT_EQ(n, c.want) << c.text;
  }
}

// Unsigned spellings; the maximum is accepted both in decimal and in hex with underscores.
TEST(FlagSetIntegerTest, UnsignedForms) {
  struct Case {
    std::string text;
    uint64_t want;
  } cases[] = {
      {"3", 3},
      {"03", 3},
      {"0x3", 3},
      {"0b11", 3},
      {"0o3", 3},
      {"1_2_3", 123},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
      {"0xFFFF_FFFF_FFFF_FFFF", std::numeric_limits<uint64_t>::max()},
  };
  for (const auto& c : cases) {
    StringWriter out;
    FlagSet flags("", out);
    uint64_t u = 99;
    flags.Uint64Var(&u, "u", 0, "");
    ASSERT_TRUE(flags.Parse({"-u", c.text}).ok()) << c.text << ": " << out.bytes();
    EXPECT_EQ(u, c.want) << c.text;
  }
}

// Each case names the flag, the text and the cause expected after the colon. "08" fails because 8
// is not an octal digit, and "0x" and "0b" are read as octal and fail on their letter. The long
// binary value is 2^64, one past the maximum.
TEST(FlagSetIntegerTest, RejectedForms) {
  struct Case {
    std::string flag, text, cause;
  } cases[] = {
      {"n", "", "parse error"},
      {"n", "-", "parse error"},
      {"n", "+-1", "parse error"},
      {"n", " 1", "parse error"},
      {"n", "1e3", "parse error"},
      {"n", "08", "parse error"},
      {"n", "0x", "parse error"},
      {"n", "0b", "parse error"},
      {"n", "0b2", "parse error"},
      {"n", "0xg", "parse error"},
      {"n", "_1", "parse error"},
      {"n", "1_", "parse error"},
      {"n", "1__0", "parse error"},
      {"n", "0_", "parse error"},
      {"n", "-_1", "parse error"},
      {"n", "9223372036854775808", "value out of range"},
      {"n", "-9223372036854775809", "value out of range"},
      {"n", "0x10000000000000000", "value out of range"},
      {"u", "+1", "parse error"},
      {"u", "-0", "parse error"},
      {"u", "18446744073709551616", "value out of range"},
      {"u", "99999999999999999999", "value out of range"},
      {"u", "0b1_0000000000000000000000000000000000000000000000000000000000000000", "value out of range"},
  };
  // Both flags are defined each time so one loop serves signed and unsigned cases, and the value
  // is always passed as a separate argument.
  for (const auto& c : cases) {
    StringWriter out;
    FlagSet flags("", out);
    int64_t n = 0;
    uint64_t u = 0;
    flags.Int64Var(&n, "n", 0, "");
    flags.Uint64Var(&u, "u", 0, "");
    // The expected text follows the format Parse uses for non-boolean values.
    EXPECT_EQ(flags.Parse({"-" + c.flag, c.text}).Text(),
              Sprintf("invalid value %q for flag -%s: %s", c.text, c.flag, c.cause));
  }
}

// Flags are defined out of order to show the sorted listing. They also cover the layout rules: the
// two-line usage of -dir, its quoted default, the empty usage of -offset that leaves only "
// (default -5)", and one-letter booleans kept on a single line.
TEST(FlagSetUsageTest, ListsFlagsInNameOrder) {
  StringWriter out;
  FlagSet flags("spoolpeek", out);
  std::string file, pos, quoted;
  int64_t limit, offset;
  bool header, pretty, x, y;
  uint64_t level;
  flags.StringVar(&file, "file", "", "Absolute path to .log file (required)");
  flags.StringVar(&pos, "pos", "", "Optional path to .pos file for offset");
  flags.Int64Var(&limit, "limit", 0, "Max number of messages to print (0=all)");
  flags.BoolVar(&header, "header", true, "Print header and file metadata");
  flags.BoolVar(&pretty, "pretty", true, "Pretty-print JSON payloads when possible");
  flags.BoolVar(&x, "x", false, "one letter");
  flags.BoolVar(&y, "y", true, "one letter on");
  flags.StringVar(&quoted, "dir", "/var/a \"b\"", "two\nlines");
  flags.Int64Var(&offset, "offset", -5, "");
  flags.Uint64Var(&level, "level", 3, "in range 1-7");
  flags.Usage();
  EXPECT_EQ(out.bytes(),
            "Usage of spoolpeek:\n"
            "  -dir string\n"
            "    \ttwo\n"
            "    \tlines (default \"/var/a \\\"b\\\"\")\n"
            "  -file string\n"
            "    \tAbsolute path to .log file (required)\n"
            "  -header\n"
            "    \tPrint header and file metadata (default true)\n"
            "  -level uint\n"
            "    \tin range 1-7 (default 3)\n"
            "  -limit int\n"
            "    \tMax number of messages to print (0=all)\n"
            "  -offset int\n"
            "    \t (default -5)\n"
            "  -pos string\n"
            "    \tOptional path to .pos file for offset\n"
            "  -pretty\n"
            "    \tPretty-print JSON payloads when possible (default true)\n"
            "  -x\tone letter\n"
            "  -y\tone letter on (default true)\n");
}

// With no name the heading has no "of", and with no flags nothing follows it.
TEST(FlagSetUsageTest, UnnamedSetAndNoFlags) {
  StringWriter out;
  FlagSet flags("", out);
  flags.Usage();
  EXPECT_EQ(out.bytes(), "Usage:\n");
}

// The second definition replaces the first flag. Parse writes only second, first keeps its default
// "a", and the listing shows just the later usage and default.
TEST(FlagSetUsageTest, RedefinedNameKeepsTheLaterFlag) {
  StringWriter out;
  FlagSet flags("p", out);
  std::string first, second;
  flags.StringVar(&first, "k", "a", "first");
  flags.StringVar(&second, "k", "b", "second");
  ASSERT_TRUE(flags.Parse({"-k", "v"}).ok());
  EXPECT_EQ(first, "a");
  EXPECT_EQ(second, "v");
  flags.PrintDefaults();
  EXPECT_EQ(out.bytes(), "  -k string\n    \tsecond (default \"b\")\n");
}

}  // namespace
}  // namespace base

/*
 * Runs the whole program in-process against the real filesystem under a temporary directory. The
 * tests check exit codes and exactly what reaches standard error. RunTest points the gateway
 * variable at a "gw" directory that does not exist yet, so run must create it. The tests cover
 * argument and flag failures, help output, the batch command's flags and the lock file left
 * behind. They also check how the gateway directory is picked from the environment, and failures
 * to make the directory or open the lock.
 */
#include "dropslot/run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.h"
#include "dropslot/config.h"
#include "testing/temp_dir.h"

namespace dropslot {
namespace {

using testing_support::ReadFileOrDie;

class RunTest : public ::testing::Test {
 protected:
  // Each call replaces errors_, so a check sees only the output of the latest run.
  int Run(std::vector<std::string> args, std::string input = "") {
    base::StringReader in(input);
    base::StringWriter err;
    int code = run(args, env_, in, err, base::OsFileSystem());
    errors_ = err.bytes();
    return code;
  }

  testing_support::TempDir tmp_;
  // Not created here: run's MkdirAll makes it on the first send.
  std::string gw_ = tmp_.Join("gw");
  std::vector<std::string> env_ = {"HOME=/root", std::string(kGatewayDirVariable) + "=" + gw_};
  std::string errors_;
};

TEST_F(RunTest, FailureLinesAndExitCodes) {
  const std::string payload = base::EncodeBase64("{\"a\":1}");
  // The table shows that "help" without dashes is an unknown command and that an empty --method=
  // counts as missing. Extra positional words and a trailing newline after the payload still
  // succeed, printing nothing.
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string line;  // the first line of standard error; "" when nothing is printed
  } cases[] = {
      {{}, "", 1, "Error: Command is required."},
      {{"bogus"}, payload, 1, "Error: Unknown command bogus"},
      {{"-h"}, payload, 0, "Usage:"},
      {{"--help"}, payload, 0, "Usage:"},
      {{"help"}, payload, 1, "Error: Unknown command help"},
      {{"send", "--producer", "p"}, payload, 1, "Error: CLI command parsing error: missing required flag: --method"},
      {{"send", "--method=", "--producer", "p"},
       payload,
       1,
       "Error: CLI command parsing error: missing required flag: --method"},
      {{"send"}, payload, 1, "Error: CLI command parsing error: missing required flag: --method"},
      {{"send", "-method", "m"}, payload, 1, "Error: CLI command parsing error: missing required flag: --producer"},
      {{"send", "-method", "m", "-producer", "p"}, " \n\t\n", 1, "Error: JSON string not provided"},
      {{"send", "-method", "m", "-producer", "p"}, "", 1, "Error: JSON string not provided"},
      {{"send", "-method", "m", "-producer", "p"},
       "eyJh IjoxfQ==",
       1,
       "Error: failed to decode base64: illegal base64 data at input byte 4"},
      {{"send", "-method", "m", "-producer", "p", "-bogus"}, payload, 2, "flag provided but not defined: -bogus"},
      {{"send", "-method"}, payload, 2, "flag needs an argument: -method"},
      {{"send", "-h"}, payload, 0, "Usage of dropslot:"},
      {{"send", "--help"}, payload, 0, "Usage of dropslot:"},
      {{"send", "-method", "m", "-producer", "p", "extra", "words"}, payload + "\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Run(c.args, c.input), c.code);
    // find gives npos when there is no newline, and substr(0, npos) takes the whole string; an
    // empty errors_ yields "", matching the cases that print nothing.
    EXPECT_EQ(errors_.substr(0, errors_.find('\n')), c.line);
    // Each diagnostic ends in a newline; this is checked only when something was printed.
    if (!errors_.empty()) {
      EXPECT_EQ(errors_.back(), '\n');
    }
  }
}

// The whole text is compared, so a flag added to or dropped from "send" changes this expectation.
TEST_F(RunTest, HelpListsTheCommandsFlags) {
  EXPECT_EQ(Run({"send", "-h"}), 0);
  EXPECT_EQ(errors_,
            "Usage of dropslot:\n"
            "  -method string\n    \tValue for method\n"
            "  -producer string\n    \tValue for producer\n");
}

TEST_F(RunTest, SendManyTakesOnlyTheProducer) {
  // send-many defines no -method flag, so the parser rejects it with exit code 2.
  EXPECT_EQ(Run({"send-many", "-method", "m", "-producer", "p"}, "W10="), 2);
  EXPECT_EQ(errors_.substr(0, errors_.find('\n')), "flag provided but not defined: -method");
  EXPECT_EQ(Run({"send-many"}, "W10="), 1);
  EXPECT_EQ(errors_, "Error: CLI command parsing error: missing required flag: --producer\n");
  EXPECT_EQ(Run({"send-many", "-producer", "p"}, " \n"), 1);
  EXPECT_EQ(errors_, "Error: JSON string not provided\n");
  EXPECT_EQ(Run({"send-many", "-producer", "p"}, base::EncodeBase64("{}")), 1);
  // rfind with position 0 is a prefix test; only the start of the JSON error is fixed here.
  EXPECT_EQ(errors_.rfind("Error: message can not be sent: failed to unmarshal JSON into messages: ", 0), 0u);
  EXPECT_EQ(Run({"send-many", "-producer", "p"}, base::EncodeBase64("[{\"method\":\"m\",\"data\":{}}]")), 0);
  EXPECT_EQ(errors_, "");
}

TEST_F(RunTest, SuccessPrintsNothingAndKeepsTheLockFile) {
  EXPECT_EQ(Run({"send", "-method", "m", "-producer", "p"}, base::EncodeBase64("hello")), 0);
  EXPECT_EQ(errors_, "");
  EXPECT_TRUE(std::filesystem::exists(gw_ + "/.lock"));
  // The index key is the producer and the method joined by a dot.
  EXPECT_NE(ReadFileOrDie(gw_ + "/meta.json").find("\"p.m\""), std::string::npos);
}

// The first exact match of the variable wins, and its value may itself contain '='. An empty value
// falls back to the default directory, as do names that only contain the variable's name.
TEST(LoadConfigTest, TheVariableElseTheDefaultDirectory) {
  struct Case {
    std::vector<std::string> env;
    std::string dir;
  } cases[] = {
      {{"KRX_MESSAGE_GATEWAY_DIR=/srv/gw"}, "/srv/gw"},
      {{"PATH=/bin", "KRX_MESSAGE_GATEWAY_DIR=rel/gw=x"}, "rel/gw=x"},
      {{"KRX_MESSAGE_GATEWAY_DIR=/first", "KRX_MESSAGE_GATEWAY_DIR=/second"}, "/first"},
      {{"KRX_MESSAGE_GATEWAY_DIR="}, "/var/kovrinx/gw.dir"},
      {{"KRX_MESSAGE_GATEWAY_DIRX=/srv/gw", "XKRX_MESSAGE_GATEWAY_DIR=/srv/gw"}, "/var/kovrinx/gw.dir"},
      {{}, "/var/kovrinx/gw.dir"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadConfig(c.env).Dir, c.dir) << ::testing::PrintToString(c.env);
  }
}

TEST_F(RunTest, DirectoryThatCannotBeMade) {
  // A regular file where a parent directory is needed makes MkdirAll fail, and so the run exits 1.
  testing_support::WriteFileOrDie(tmp_.Join("file"), "");
  env_ = {std::string(kGatewayDirVariable) + "=" + tmp_.Join("file/gw")};
  EXPECT_EQ(Run({"send", "-method", "m", "-producer", "p"}, "YQ=="), 1);
  EXPECT_EQ(errors_.rfind("Failed to create log directory: mkdir ", 0), 0u) << errors_;
}

TEST_F(RunTest, LockFileThatCannotBeOpened) {
  // A directory at .lock is refused as not a regular file, before any lock is attempted.
  std::filesystem::create_directories(gw_ + "/.lock");
  EXPECT_EQ(Run({"send", "-method", "m", "-producer", "p"}, "YQ=="), 1);
  EXPECT_EQ(errors_, "Failed to open lock file: open " + gw_ + "/.lock: not a regular file\n");
}

}  // namespace
}  // namespace dropslot

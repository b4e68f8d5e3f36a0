/*
 * Tests that Supported depends on both the container list and the OS-release ID, that the tool's
 * arguments come out as expected, and that Limit behaves correctly on success, tool failure, a
 * missing tool and refused levels. The Limit tests replace runCmd with a wrapper that runs a shell
 * script in the tool's place and records what it was given.
 */
#include "calmexec/vesk.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "calmexec/testing/fixtures.h"
#include "testing/temp_dir.h"

namespace calmexec {
namespace {

TEST(VeskSupportedTest, NeedsTheContainerListAndTheMakersSystem) {
  OperationsOverride saved;
  struct Case {
    bool list;
    utils::OsReleaseTable release;
    bool supported;
  };
  const Case cases[] = {
      {true, {{"ID", "orvane"}}, true},   {true, {{"ID", "ORVANE"}}, true},
      {true, {{"ID", "debian"}}, false},  {true, {}, false},
      {false, {{"ID", "orvane"}}, false},
  };
  for (const Case& c : cases) {
    auto fs = base::NewMemFileSystem();
    // The file can be empty because Supported only checks that the path exists.
    if (c.list) WriteFile(*fs, "/proc/vesk/list", "");
    fileSystem = fs.get();
    osRelease = c.release;
    // The failure message shows which case failed by its list flag and its ID.
    EXPECT_EQ(VESK().Supported(), c.supported) << c.list << " " << (c.release.empty() ? "" : c.release.at("ID"));
  }
}

TEST(VeskctlSetArgsTest, Levels) {
  // 5242880 is 5 << 20 bytes, which becomes 5120 KiB per second.
  EXPECT_EQ(veskctlSetArgs(48, 5242880, 3072),
            (std::vector<std::string>{"set", "255", "--speed=48%", "--io=5120", "--iops=3072", "--vmem=0", "--pmem=0",
                                      "--nproc=0", "--maxEntryProcs=0", "--skip-update-cfg"}));
}

// The control tool is not on this machine: a script of the test's own runs in its place,
// through the real runCmd, and records the arguments it is given.
class VeskLimitTest : public ::testing::Test {
 protected:
  void UseTool(const std::string& body) {
    const std::string script = dir_.Join("veskctl");
    // The script writes each argument it receives on a line of its own into args, then runs the
    // given body, which decides its exit status and stderr.
    testing_support::WriteFileOrDie(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + dir_.Join("args") + "\n" + body);
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    auto real = runCmd;
    // The wrapper records the path the code asked for, then runs the script with the same
    // arguments through the real runCmd, so exit status and stderr are handled as in production.
    runCmd = [this, real, script](const PreparedCommand& cmd, base::Writer& errors) {
      tool_path_ = cmd.Path;
      PreparedCommand stand_in = cmd;
      stand_in.Path = script;
      return real(stand_in, errors);
    };
  }
  std::string ToolArgs() { return testing_support::ReadFileOrDie(dir_.Join("args")); }

  OperationsOverride saved_;
  testing_support::TempDir dir_;
  std::string tool_path_;
};

TEST_F(VeskLimitTest, SetsContainer255AndWrapsTheCommand) {
  UseTool("exit 0\n");
  // CPU level 1 and IO level 7 are the ends of the tables: 20 percent, 300 << 20 bytes as 307200
  // KiB, and 7168 IOPS.
  LimitResult r = VESK().Limit(1, 7, {"ls", "--all", "-x"});
  EXPECT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(tool_path_, "/usr/sbin/veskctl");
  EXPECT_EQ(ToolArgs(),
            "set\n255\n--speed=20%\n--io=307200\n--iops=7168\n--vmem=0\n--pmem=0\n--nproc=0\n--maxEntryProcs=0\n"
            "--skip-update-cfg\n");
  ASSERT_TRUE(r.command.has_value());
  EXPECT_EQ(r.command->Path, "/bin/vesk_suwrapper");
  EXPECT_EQ(r.command->Args, (std::vector<std::string>{"/bin/vesk_suwrapper", "-n", "255", "ls", "--all", "-x"}));
}

TEST_F(VeskLimitTest, ToolFailureGivesTheCommandItself) {
  UseTool("echo 'container 255 is locked' >&2\nexit 1\n");
  LimitResult r = VESK().Limit(3, 3, {"ls", "-l"});
  EXPECT_EQ(r.err.Text(), "could not limit with vesk: exit status 1: container 255 is locked\n");
  ASSERT_TRUE(r.command.has_value());
  // The command handed back is the original one, its path found on PATH, and not the wrapper.
  EXPECT_EQ(r.command->Path, *base::LookPath("ls"));
  EXPECT_EQ(r.command->Args, (std::vector<std::string>{"ls", "-l"}));
}

TEST_F(VeskLimitTest, MissingTool) {
  // runCmd is not replaced in this test, so the real exec fails; with nothing written to stderr,
  // the error ends in an empty quote after ": ".
  ASSERT_FALSE(base::OsFileSystem().Stat("/usr/sbin/veskctl").has_value()) << "the tool is on this machine";
  LimitResult r = VESK().Limit(3, 3, {"ls"});
  EXPECT_EQ(r.err.Text(), "could not limit with vesk: exec: \"/usr/sbin/veskctl\": no such file or directory: ");
  EXPECT_EQ(r.command->Args, (std::vector<std::string>{"ls"}));
}

TEST_F(VeskLimitTest, RefusalsRunNoTool) {
  // The counter proves that none of these refusals reached runCmd.
  int runs = 0;
  runCmd = [&](const PreparedCommand&, base::Writer&) {
    ++runs;
    return base::Error();
  };
  EXPECT_EQ(VESK().Limit(0, 3, {"ls"}).err.Text(), "CPU intensity level 0 is not defined for vesk");
  EXPECT_EQ(VESK().Limit(3, 9, {"ls"}).err.Text(), "IO intensity level 9 is not defined for vesk");
  EXPECT_EQ(VESK().Limit(3, 3, {}).err.Text(), "no command given");
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace calmexec

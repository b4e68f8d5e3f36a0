// The built program against the real host: its priorities and exec. The host's cgroups are
// left alone: the program runs in a private mount namespace whose /sys/fs/cgroup is an empty
// tmpfs, so that it uses the priority backend. The cgroup backends are tested on a real
// kernel of their own (vm/).
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calmexec/cgroups.h"
#include "calmexec/config.h"
#include "calmexec/testing/fixtures.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace calmexec {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing_support::ProcessResult;
using testing_support::RunProcess;

const std::string kCalmexec = CALMEXEC_BIN;
const std::string kExecReport = CALMEXEC_EXEC_REPORT_BIN;
const std::string kDateLine = "20[0-9][0-9]/[01][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ";

// argv run in a private mount namespace where fs_type is mounted empty on dir first.
std::vector<std::string> WithEmptyMount(const std::string& dir, std::vector<std::string> argv) {
  std::vector<std::string> out = {
      "/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount -t tmpfs none " + dir + " && exec \"$@\"", "sh"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::vector<std::string> WithoutCgroups(std::vector<std::string> argv) {
  return WithEmptyMount("/sys/fs/cgroup", std::move(argv));
}

std::vector<std::string> RunArgs(const std::string& cpu, const std::string& io, const std::string& key,
                                 std::vector<std::string> command) {
  std::vector<std::string> argv = {kCalmexec, "run", "--intensity-cpu", cpu, "--intensity-io", io, "--key", key};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

bool HostHasSyslog() {
  for (const char* path : {"/dev/log", "/var/run/syslog", "/var/run/log"}) {
    struct stat st;
    if (::stat(path, &st) == 0 && S_ISSOCK(st.st_mode)) return true;
  }
  return false;
}

bool HostHasCgroups() { return Cgroups("").Supported(); }

TEST(CalmexecE2eTest, ShowOnThisHost) {
  if (!HostHasCgroups()) GTEST_SKIP() << "no cgroup v1 cpu and blkio here";
  ProcessResult r = RunProcess({kCalmexec, "show"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "cgroups\n");
  EXPECT_EQ(r.err, "");
}

TEST(CalmexecE2eTest, ShowWithoutCgroups) {
  ProcessResult r = RunProcess(WithoutCgroups({kCalmexec, "show"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "nice\n");
}

TEST(CalmexecE2eTest, StartUpSaysWhenNoReleaseFileCanBeRead) {
  ProcessResult r = RunProcess(WithEmptyMount("/etc", {kCalmexec, "show"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("no release info found in any of [/etc/os-release, /etc/system-release]\n"));
  EXPECT_EQ(r.out.find("no release"), r.out.rfind("no release")) << "once";
}

TEST(CalmexecE2eTest, NiceBackendForReal) {
  struct Case {
    std::string cpu, io;
    int start_nice;
    std::string want;  // what `nice` and `ionice -p` say from inside the command
  };
  const Case cases[] = {
      {"1", "1", 0, "10\nbest-effort: prio 7\n"},
      {"7", "7", 0, "-16\nbest-effort: prio 0\n"},
      {"2", "0x3", 3, "5\nbest-effort: prio 4\n"},  // set absolutely, not added to 3
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = RunArgs(c.cpu, c.io, "on-demand", {"sh", "-c", "nice; ionice -p $$"});
    argv.insert(argv.begin(), {"/usr/bin/nice", "-n", std::to_string(c.start_nice)});
    ProcessResult r = RunProcess(WithoutCgroups(argv));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.want) << c.cpu << "/" << c.io;
    EXPECT_EQ(r.err, "");
  }
}

TEST(CalmexecE2eTest, CommandTakesThePlaceOfTheRunner) {
  ProcessResult r = RunProcess(WithoutCgroups(RunArgs("3", "3", "k", {"sh", "-c", "exit 7"})));
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.out + r.err, "");
}

TEST(CalmexecE2eTest, CommandFoundNowhere) {
  ProcessResult r = RunProcess(WithoutCgroups(RunArgs("3", "3", "k", {"kovrin-no-such-command"})));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  if (!HostHasSyslog()) {
    EXPECT_THAT(r.err, MatchesRegex(kDateLine + "exec: \"kovrin-no-such-command\": no such file or directory\n"));
  }
}

// A command found only through the working directory, by an empty or "." element of PATH or
// with PATH unset, is not run: it would run as root in place of a system command.
TEST(CalmexecE2eTest, CommandInTheWorkingDirectoryIsNeverRun) {
  testing_support::TempDir dir;
  const std::string tool = dir.Join("tool");
  testing_support::WriteFileOrDie(tool, "#!/bin/sh\ntouch \"$0.ran\"\n");
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  for (const std::vector<std::string>& path :
       {std::vector<std::string>{"-u", "PATH"}, {"PATH=.:/usr/bin:/bin"}, {"PATH=:/usr/bin:/bin"}}) {
    std::vector<std::string> argv = {"/usr/bin/env", "-C", dir.path()};
    argv.insert(argv.end(), path.begin(), path.end());
    for (const std::string& word : RunArgs("3", "3", "k", {"tool"})) argv.push_back(word);
    ProcessResult r = RunProcess(WithoutCgroups(argv));
    EXPECT_EQ(r.exit_code, 1) << path.back();
    EXPECT_NE(::access((tool + ".ran").c_str(), F_OK), 0) << path.back();
  }

  // A relative element does not end the search: the program of a later absolute one runs.
  const std::string system_tool = dir.Join("bin/tool");
  ASSERT_EQ(::mkdir(dir.Join("bin").c_str(), 0755), 0);
  testing_support::WriteFileOrDie(system_tool, "#!/bin/sh\ntouch \"$0.ran\"\n");
  ASSERT_EQ(::chmod(system_tool.c_str(), 0755), 0);
  std::vector<std::string> argv = {"/usr/bin/env", "-C", dir.path(),
                                   "PATH=.::bin:" + dir.Join("bin") + ":/usr/bin:/bin"};
  for (const std::string& word : RunArgs("3", "3", "k", {"tool"})) argv.push_back(word);
  ProcessResult r = RunProcess(WithoutCgroups(argv));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(::access((system_tool + ".ran").c_str(), F_OK), 0);
  EXPECT_NE(::access((tool + ".ran").c_str(), F_OK), 0);
}

// The command's descriptors are the standard three, and its first argument is its name as
// written, also when it was found on PATH.
TEST(CalmexecE2eTest, CommandGetsOnlyTheStandardDescriptorsAndItsOwnName) {
  CloseStrayDescriptorsOnExec();
  const std::string report_dir = kExecReport.substr(0, kExecReport.rfind('/'));
  const std::string report_name = kExecReport.substr(kExecReport.rfind('/') + 1);
  std::vector<std::string> argv = {"/usr/bin/env", "PATH=" + report_dir + ":/usr/bin:/bin"};
  for (const std::string& word : RunArgs("4", "4", "k", {report_name})) argv.push_back(word);
  ProcessResult r = RunProcess(WithoutCgroups(argv));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "argv0=" + report_name + "\nfds=0 1 2\n");
}

}  // namespace
}  // namespace calmexec

/*
 * Tests the runner end to end in-process. MainTest swaps the operating-system operations for
 * fakes: the in-memory filesystem decides which backends the host offers, execCmd only records the
 * command and its environment, and runCmd records each tool run and returns a chosen error and
 * complaint. Log lines reach a datagram listener in a temporary directory. Each Offer method
 * switches on one backend, and since the probe prefers vesk over cgroups over the unified
 * hierarchy over nice, offering more raises the backend that is chosen.
 */
#include "calmexec/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fs/filesystem.h"
#include "base/process/process.h"
#include "calmexec/testing/fixtures.h"
#include "testing/temp_dir.h"

namespace calmexec {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Main prints the usage followed by a line feed, so each expected printing is this text.
const std::string kUsage = std::string(usageText) + "\n";

// The program in-process up to the exec, which is recorded instead of made. The host offers
// what the test's in-memory filesystem shows; the log goes to a local listener.
class MainTest : public ::testing::Test {
 protected:
  // realExec_ keeps the real execCmd from before the constructor replaces it, so tests that need a
  // real exec can put it back.
  MainTest() : realExec_(execCmd), syslog_(dir_.Join("log"), SOCK_DGRAM) {
    fileSystem = &fs_;
    // The unified hierarchy is there, but not mounted until a test offers it.
    unifiedHierarchyMounted = [] { return false; };
    cgroupV1Mounted = [](const std::string&) { return false; };
    // Set to an empty table rather than left unset, so runnerOsRelease never reads release files
    // from the in-memory filesystem.
    osRelease = utils::OsReleaseTable{};
    // The logger tries only the listener's socket.
    syslogSocketPaths = {dir_.Join("log")};
    execCmd = [this](const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
      executed_ = PreparedCommand{path, args};
      executedEnv_ = env;
      // Returning the default, empty error lets Run and Main finish with status 0, which a real
      // exec never does.
      return execResult_;
    };
    runCmd = [this](const PreparedCommand& cmd, base::Writer& errors) {
      toolRuns_.push_back(cmd.Args);
      // The complaint is written as the tool's standard error would be, so it appears in the limit
      // error, e.g. "exit status 1: busy".
      base::WriteAll(errors, toolComplaint_).IgnoreError();
      return toolResult_;
    };
  }
  // vesk is offered by its /proc list together with the orvane release ID.
  void OfferVesk() {
    WriteFile(fs_, "/proc/vesk/list", "");
    osRelease = utils::OsReleaseTable{{"ID", "orvane"}};
  }
  void OfferCgroups() {
    // Version-1 cgroups need the cgroup type in /proc/filesystems as well as a mounted hierarchy.
    WriteFile(fs_, "/proc/filesystems", "nodev\tcgroup\n");
    cgroupV1Mounted = [](const std::string&) { return true; };
  }
  void OfferUnifiedHierarchy() {
    unifiedHierarchyMounted = [] { return true; };
  }

  int RunMain(std::vector<std::string> args) {
    // The prepended program name becomes argv[0] and so the log's tag.
    args.insert(args.begin(), "calmexec");
    return Main(args, env_, out_, err_);
  }

  OperationsOverride saved_;
  testing_support::TempDir dir_;
  UnifiedHierarchyFake fs_;
  decltype(execCmd) realExec_;
  Listener syslog_;
  const std::vector<std::string> env_ = {"PATH=/usr/bin:/bin", "LANG=C"};
  base::StringWriter out_, err_;
  std::optional<PreparedCommand> executed_;
  std::vector<std::string> executedEnv_;
  base::Error execResult_;
  std::vector<std::vector<std::string>> toolRuns_;
  std::string toolComplaint_;
  base::Error toolResult_;
};

// Main without even a program name fails to parse just as it does with only the name; each call
// prints the message on err and the usage on out.
TEST_F(MainTest, NoArguments) {
  EXPECT_EQ(Main({}, env_, out_, err_), 1);
  EXPECT_EQ(RunMain({}), 1);
  EXPECT_EQ(err_.bytes(),
            "failed to parse args: action is not specified\nfailed to parse args: action is not specified\n");
  EXPECT_EQ(out_.bytes(), kUsage + kUsage);
}

// -h or --help as the first word is handled before parsing; after an action, the parser's own
// ErrHelp also gives the usage and 0, with the parser's flag listing on err.
TEST_F(MainTest, HelpIsTheUsageAndZero) {
  for (const char* flag : {"-h", "--help"}) {
    out_.clear();
    EXPECT_EQ(Main({"calmexec", flag}, env_, out_, err_), 0);
    EXPECT_EQ(out_.bytes(), kUsage);
  }
  EXPECT_EQ(err_.bytes(), "");
  out_.clear();
  EXPECT_EQ(Main({"calmexec", "run", "-h"}, env_, out_, err_), 0);
  EXPECT_EQ(out_.bytes(), kUsage);
  EXPECT_TRUE(err_.bytes().starts_with("Usage of")) << err_.bytes();
  EXPECT_FALSE(executed_.has_value());
}

// Each pass offers one more backend, and show names the one highest in the probe order: nice
// alone, then cgroups2, cgroups, vesk.
TEST_F(MainTest, ShowNamesTheFirstSupportedBackend) {
  for (const char* want : {"nice", "cgroups2", "cgroups", "vesk"}) {
    if (std::string(want) == "cgroups2") OfferUnifiedHierarchy();
    if (std::string(want) == "cgroups") OfferCgroups();
    if (std::string(want) == "vesk") OfferVesk();
    out_.clear();
    EXPECT_EQ(RunMain({"show", "ignored", "words"}), 0);
    EXPECT_EQ(out_.bytes(), std::string(want) + "\n");
  }
  EXPECT_EQ(err_.bytes(), "");
  EXPECT_FALSE(executed_.has_value());
}

// What a dry run prints is what the run would write, and show --key reads it back from the
// kernel's files after the run, line for line; the priorities are the process's own.
TEST_F(MainTest, DryRunPrintsWhatARunWritesAndShowReadsItBack) {
  OfferUnifiedHierarchy();
  // A single disk, 8:0, so io.max gets one line for it.
  lsblkOutput = [] { return std::string("sda 8:0 disk \n"); };
  const std::vector<std::string> levels = {"--intensity-cpu", "2", "--intensity-io", "3", "--key", "on-demand"};
  std::vector<std::string> dry = {"run", "--dry-run"};
  dry.insert(dry.end(), levels.begin(), levels.end());
  dry.push_back("true");
  EXPECT_EQ(RunMain(dry), 0);
  // Worked numbers: CPU level 2 gives 34000 of a 100000 period; IO level 3 gives 5242880 bytes (5
  // MiB) and 3072 operations per second for both reads and writes.
  const std::string limits =
      "cgroups2\n"
      "cgroup /Kovrin.slice/Scan.slice/on-demand.slice\n"
      "cpu.max 34000 100000\n"
      "io.max 8:0 rbps=5242880 wbps=5242880 riops=3072 wiops=3072\n";
  const std::string priorities = "nice -?[0-9]+\nioprio [a-z-]+ [0-9]+\n";
  EXPECT_THAT(out_.bytes(), MatchesRegex(limits + priorities));
  EXPECT_FALSE(executed_.has_value());
  // No write into the kernel files carries a "max:" value, so the dry run applied nothing.
  for (const std::string& write : fs_.writes()) EXPECT_THAT(write, Not(HasSubstr("max:"))) << "nothing applied";

  std::vector<std::string> run = {"run"};
  run.insert(run.end(), levels.begin(), levels.end());
  run.push_back("true");
  // Its status is not checked; the run is made for the limits it writes, which show then reads
  // back.
  RunMain(run);
  out_.clear();
  EXPECT_EQ(RunMain({"show", "--key", "on-demand"}), 0);
  EXPECT_THAT(out_.bytes(), MatchesRegex(limits + priorities));
  EXPECT_EQ(err_.bytes(), "");
}

TEST_F(MainTest, DryRunOfTheOtherBackends) {
  EXPECT_EQ(RunMain({"run", "--dry-run", "--intensity-cpu", "2", "--intensity-io", "3", "--key", "k", "true"}), 0);
  // With nice, CPU level 2 gives nice value 5 and IO level 3 gives best-effort priority 4.
  EXPECT_EQ(out_.bytes(), "nice\nnice 5\nioprio best-effort 4\n");
  OfferVesk();
  out_.clear();
  EXPECT_EQ(RunMain({"run", "--dry-run", "--intensity-cpu", "3", "--intensity-io", "3", "--key", "k", "true"}), 0);
  // CPU level 3 gives --speed=48%, and IO level 3 gives --io=5120 and --iops=3072.
  EXPECT_THAT(out_.bytes(), MatchesRegex("vesk\n"
                                         "/usr/sbin/veskctl set 255 --speed=48% --io=5120 --iops=3072 --vmem=0 "
                                         "--pmem=0 --nproc=0 --maxEntryProcs=0 --skip-update-cfg\n"
                                         "/bin/vesk_suwrapper -n 255\n"
                                         "nice -?[0-9]+\nioprio [a-z-]+ [0-9]+\n"));
  EXPECT_TRUE(toolRuns_.empty()) << "the control tool is not run";
  EXPECT_FALSE(executed_.has_value());
}

// show defines only --key, so a flag of run is a parse error: the parser's complaint and flag
// listing reach err before Main's own line.
TEST_F(MainTest, FlagOfRunGivenToShow) {
  EXPECT_EQ(RunMain({"show", "--intensity-io", "3"}), 1);
  EXPECT_EQ(err_.bytes(),
            "flag provided but not defined: -intensity-io\n"
            "Usage of calmexec:\n"
            "  -key string\n"
            "    \tspecifies cgroups subslice to apply intensities\n"
            "failed to parse args: flag provided but not defined: -intensity-io\n");
  EXPECT_EQ(out_.bytes(), kUsage);
}

// The action and the presence of a command are checked after parsing and come back as cliError, so
// only the message and the usage are printed.
TEST_F(MainTest, MisuseFoundAfterParsingShowsTheUsage) {
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"start", "--key", "k"}, "unknown action\n"},
           {{"run", "--intensity-cpu", "1", "--intensity-io", "1", "--key", "k"}, "no command given\n"},
       }) {
    out_.clear();
    err_.clear();
    EXPECT_EQ(RunMain(args), 1);
    EXPECT_EQ(err_.bytes(), message);
    EXPECT_EQ(out_.bytes(), kUsage);
  }
  EXPECT_FALSE(executed_.has_value());
}

// A successful limit leaves one tool run, with the speed as its fourth argument, and the command
// wrapped: the wrapper's path, its own arguments, then the user's command unchanged, with the
// environment passed as given.
TEST_F(MainTest, RunExecutesTheBackendsCommandWithTheEnvironment) {
  OfferVesk();
  EXPECT_EQ(RunMain({"run", "--intensity-cpu", "3", "--intensity-io", "3", "--key", "on-demand", "sh", "-c", "exit 7"}),
            0);
  ASSERT_EQ(toolRuns_.size(), 1u);
  EXPECT_EQ(toolRuns_[0][3], "--speed=48%");
  ASSERT_TRUE(executed_.has_value());
  EXPECT_EQ(executed_->Path, "/bin/vesk_suwrapper");
  EXPECT_EQ(executed_->Args, (std::vector<std::string>{"/bin/vesk_suwrapper", "-n", "255", "sh", "-c", "exit 7"}));
  EXPECT_EQ(executedEnv_, env_);
  EXPECT_EQ(out_.bytes() + err_.bytes(), "");
}

// The tool's failure and its standard error are logged at notice, and the exec gets the command as
// the user gave it, its path found on PATH.
TEST_F(MainTest, FailedLimitsAreLoggedAndTheCommandRunsAnyway) {
  OfferVesk();
  toolResult_ = base::Error::New("exit status 1");
  toolComplaint_ = "busy";
  EXPECT_EQ(RunMain({"run", "--intensity-cpu", "1", "--intensity-io", "1", "--key", "k", "sh", "-c", "exit 7"}), 0);
  EXPECT_THAT(syslog_.Receive(),
              MatchesRegex("<5>.* calmexec\\[[0-9]+\\]: failed to apply limits: could not limit with vesk: "
                           "exit status 1: busy\n"));
  ASSERT_TRUE(executed_.has_value());
  EXPECT_EQ(executed_->Path, *base::LookPath("sh"));
  EXPECT_EQ(executed_->Args, (std::vector<std::string>{"sh", "-c", "exit 7"})) << "the name as written comes first";
  EXPECT_EQ(out_.bytes() + err_.bytes(), "");
}

// With the real exec an unknown command fails, the error reaches only the log, and Main returns 1.
TEST_F(MainTest, ExecutionFailureGoesToTheLogOnly) {
  OfferVesk();
  toolResult_ = base::Error::New("exit status 1");
  execCmd = realExec_;
  EXPECT_EQ(RunMain({"run", "--intensity-cpu", "1", "--intensity-io", "1", "--key", "k", "kovrin-no-such-command"}), 1);
  syslog_.Receive();  // the failed limits
  EXPECT_THAT(syslog_.Receive(), MatchesRegex("<5>.* calmexec\\[[0-9]+\\]: exec: \"kovrin-no-such-command\": "
                                              "no such file or directory\n"));
  EXPECT_EQ(out_.bytes() + err_.bytes(), "");
}

// The runner's own descriptors (here the log's connection) are closed on exec: a child
// process runs the program and really executes a command that lists what it was given.
TEST_F(MainTest, CommandInheritsNoDescriptorOfTheRunner) {
  OfferVesk();
  toolResult_ = base::Error::New("exit status 1");  // so that the command itself is executed
  execCmd = realExec_;
  CloseStrayDescriptorsOnExec();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  // The child runs Main with its standard output on the pipe; if Main returns, the exec failed and
  // the child exits with 99.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    RunMain({"run", "--intensity-cpu", "1", "--intensity-io", "1", "--key", "k", CALMEXEC_EXEC_REPORT_BIN});
    ::_exit(99);
  }
  ::close(out[1]);
  // The parent reads everything the command printed before it waits for the child.
  std::string seen = testing_support::ReadOutput(pid, out[0]);
  ::close(out[0]);
  testing_support::WaitProcess(pid);
  // The log line proves the connection was open before the exec, so the report of only 0, 1 and 2
  // shows it was not inherited.
  EXPECT_THAT(syslog_.Receive(), MatchesRegex(".*: failed to apply limits: .*")) << "the log was connected";
  EXPECT_EQ(seen, std::string("argv0=") + CALMEXEC_EXEC_REPORT_BIN + "\nfds=0 1 2\n");
}

// A null limiter fails for any action, and the error is not a cliError, so Main would log it
// instead of printing the usage.
TEST(RunTest, NoLimiter) {
  Config config;
  config.Action = "show";
  base::StringWriter out;
  base::Error err = calmexec::Run(nullptr, config, {}, out);
  EXPECT_EQ(err.Text(), "limiting method not detected");
  EXPECT_EQ(base::As<cliError>(err), nullptr);
}

// Counts its Supported calls so that a test can tell which entries the probe asked.
class FakeLimiter : public SupportedLimiter {
 public:
  explicit FakeLimiter(bool supported) : supported_(supported) {}
  bool Supported() override {
    ++asked;
    return supported_;
  }
  LimitResult Limit(uint8_t, uint8_t, const std::vector<std::string>&) override { return noCommandGiven(); }
  LimitMethod Name() const override { return "fake"; }
  base::Error ShowLimits(base::Writer&) override { return {}; }
  base::Error DryRun(uint8_t, uint8_t, base::Writer&) override { return {}; }
  int asked = 0;

 private:
  bool supported_;
};

// later is never asked, and a list with no supported entry gives nullptr.
TEST(RunTest, ProbeStopsAtTheFirstSupported) {
  FakeLimiter no(false), yes(true), later(true);
  EXPECT_EQ(probeLimiters({&no, &yes, &later}), &yes);
  EXPECT_EQ(later.asked, 0);
  EXPECT_EQ(probeLimiters({&no}), nullptr);
}

}  // namespace
}  // namespace calmexec

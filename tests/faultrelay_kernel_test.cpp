// The real faultrelay in the conditions of the servers it runs on: kernels without the newer
// system calls (played by strace, which makes them fail with ENOSYS), a hostile PATH or DSN
// file, output the service would refuse, and a missing delivery program. As in the other
// end-to-end tests, each run happens in a private mount namespace where the reporter's fixed
// folders are this test's own directories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "sentry/gzip.h"
#include "sentry/request_body.h"
#include "testing/event_receiver.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing_support::EventReceiver;
using testing_support::JsonMemberText;
using testing_support::ProcessResult;
using testing_support::WriteFileOrDie;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// Every system call that x86-64 Linux gained after 3.10 and that the strace of the build
// machine knows: on a kernel as old as that, each of them fails with ENOSYS.
constexpr char kNewerThan310[] =
    "sched_setattr,sched_getattr,renameat2,seccomp,getrandom,memfd_create,kexec_file_load,bpf,execveat,"
    "userfaultfd,membarrier,mlock2,copy_file_range,preadv2,pwritev2,pkey_mprotect,pkey_alloc,pkey_free,statx,"
    "io_pgetevents,rseq,pidfd_send_signal,io_uring_setup,io_uring_enter,io_uring_register,open_tree,move_mount,"
    "fsopen,fsconfig,fsmount,fspick,pidfd_open,clone3,close_range,openat2,pidfd_getfd,faccessat2,process_madvise,"
    "epoll_pwait2,mount_setattr,landlock_create_ruleset,landlock_add_rule,landlock_restrict_self,memfd_secret,"
    "process_mrelease,futex_waitv,set_mempolicy_home_node";

class FaultrelayKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"sysconfig", "var", "share", "bin", "work"}) {
      ASSERT_EQ(mkdir(dir_.Join(d).c_str(), 0755), 0);
    }
    WriteFileOrDie(dir_.Join("var/.sentry_tags"), "{}");
  }

  void SetDsnFile(const std::string& content) { WriteFileOrDie(dir_.Join("share/sentry"), content); }

  // An executable script; it leaves a mark beside itself when it runs.
  void Plant(const std::string& path, const std::string& body) {
    WriteFileOrDie(path, "#!/bin/sh\ntouch \"$0.ran\"\n" + body);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  bool Ran(const std::string& path) { return access((path + ".ran").c_str(), F_OK) == 0; }

  // Runs faultrelay (or the program given) with args inside the namespace. Before it come
  // the words of wrap (strace, env), and the whole run is bounded, so that a reporter that
  // spins fails the test instead of hanging it.
  ProcessResult Run(const std::vector<std::string>& wrap, const std::vector<std::string>& args,
                    const std::string& program = FAULTRELAY_BIN) {
    std::vector<std::string> argv = {"/usr/bin/unshare", "-m", REPORTER_NAMESPACE_SCRIPT};
    argv.insert(argv.end(), wrap.begin(), wrap.end());
    argv.insert(argv.end(), {"/usr/bin/timeout", "-s", "KILL", "60", program});
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = testing_support::RunProcess(argv, {"ROOT=" + dir_.path()});
    EXPECT_THAT(r.out, Not(HasSubstr(kKey)));
    EXPECT_THAT(r.err, Not(HasSubstr(kKey)));
    return r;
  }

  // strace making the listed system calls fail as a kernel without them would. The leak
  // checker of a sanitizer build cannot work under ptrace, so it is off for these runs.
  static std::vector<std::string> Without(const std::string& calls) {
    return {"/usr/bin/strace",
            "-f",
            "-qq",
            "--seccomp-bpf",
            "-o",
            "/dev/null",
            "-E",
            "ASAN_OPTIONS=detect_leaks=0",
            "-e",
            "trace=" + calls,
            "-e",
            "inject=" + calls + ":error=ENOSYS"};
  }

  testing_support::TempDir dir_;
};

// A package manager that knows the firewall product, for the product lookup's tags.
constexpr char kRpmScript[] = "[ \"$4\" = kovrinx-firewall ] || exit 1\nprintf 2.5-1\n";

TEST_F(FaultrelayKernelTest, OnAKernelWithoutTheNewerCallsTheReportIsWhole) {
  EventReceiver receiver(kKey);
  SetDsnFile(receiver.Dsn());
  Plant(dir_.Join("bin/rpm"), kRpmScript);
  std::vector<std::string> wrap = Without(kNewerThan310);
  wrap.insert(wrap.end(), {"/usr/bin/env", "PATH=" + dir_.Join("bin") + ":/usr/bin:/bin"});
  ProcessResult r = Run(wrap, {"--", "sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  ASSERT_EQ(receiver.Events().size(), 1u) << ::testing::PrintToString(receiver.Problems());
  const std::string e = receiver.Events()[0].payload;
  EXPECT_THAT(JsonMemberText(e, "event_id"), MatchesRegex("[0-9a-f]{12}4[0-9a-f]{19}"));
  // The package-manager query ran under its deadline without pidfd.
  EXPECT_EQ(JsonMemberText(e, "tags.name"), "kovrinx-firewall");
  EXPECT_EQ(JsonMemberText(e, "tags.version"), "2.5-1");
  EXPECT_EQ(JsonMemberText(e, "extra.stderr"), "err\n");
}

// With neither getrandom nor /dev/urandom (here the null device, which gives no bytes) no
// event id can be made: nothing is sent, and the command's outcome is the reporter's.
TEST_F(FaultrelayKernelTest, WithoutAnyRandomSourceNothingIsSentAndTheExitCodeStands) {
  EventReceiver receiver(kKey);
  SetDsnFile(receiver.Dsn());
  std::vector<std::string> wrap = {"/bin/sh", "-c", "mount --bind /dev/null /dev/urandom && exec \"$@\"", "sh"};
  for (const std::string& word : Without("getrandom")) wrap.push_back(word);
  ProcessResult r = Run(wrap, {"--", "sh", "-c", "exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(receiver.Requests(), 0);
}

// A command is never found through the working directory: not with PATH unset or empty, nor
// through an empty, "." or relative element. Each planted program would leave a mark.
TEST_F(FaultrelayKernelTest, PlantedProgramsInTheWorkingDirectoryNeverRun) {
  EventReceiver receiver(kKey);
  SetDsnFile(receiver.Dsn());
  const std::string work = dir_.Join("work");
  Plant(work + "/rpm", kRpmScript);
  Plant(work + "/dpkg-query", "printf 6.6.6\n");
  Plant(work + "/tool", "exit 0\n");
  ASSERT_EQ(mkdir((work + "/rel").c_str(), 0755), 0);
  Plant(work + "/rel/tool", "exit 0\n");
  struct Case {
    std::vector<std::string> env;  // how env sets PATH
    std::vector<std::string> command;
  };
  const Case cases[] = {
      {{"-u", "PATH"}, {"/bin/sh", "-c", "exit 4"}}, {{"PATH="}, {"/bin/sh", "-c", "exit 4"}},
      {{"PATH=.:/usr/bin:/bin"}, {"tool"}},          {{"PATH=:/usr/bin:/bin"}, {"tool"}},
      {{"PATH=/usr/bin:/bin:"}, {"tool"}},           {{"PATH=rel:/usr/bin:/bin"}, {"tool"}},
  };
  int events = 0;
  for (const Case& c : cases) {
    std::vector<std::string> wrap = {"/usr/bin/env", "-C", work};
    wrap.insert(wrap.end(), c.env.begin(), c.env.end());
    std::vector<std::string> args = {"--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    ProcessResult r = Run(wrap, args);
    const std::string label = c.env.back() + " " + c.command.front();
    // A command that cannot be found is reported with code 1.
    EXPECT_EQ(r.exit_code, c.command.front() == "tool" ? 1 : 4) << label;
    ASSERT_EQ(receiver.Events().size(), static_cast<size_t>(++events)) << label;
    const std::string e = receiver.Events().back().payload;
    EXPECT_EQ(JsonMemberText(e, "tags.name"), "") << label;
    EXPECT_EQ(JsonMemberText(e, "tags.version"), "") << label;
    for (const char* planted : {"/rpm", "/dpkg-query", "/tool", "/rel/tool"}) {
      EXPECT_FALSE(Ran(work + planted)) << label << ": " << planted;
    }
  }
}

// Two DSN lines are no DSN: the reporter says so, sends nothing and still runs the command.
TEST_F(FaultrelayKernelTest, ADsnFileWithTwoLinesIsMalformed) {
  EventReceiver receiver(kKey);
  for (const std::string& content :
       {receiver.Dsn("1") + "\n" + receiver.Dsn("2") + "\n", receiver.Dsn("1") + " " + receiver.Dsn("2"),
        "http://" + std::string(kKey) + "@127.0.0.1\t/1"}) {
    SetDsnFile("\n" + content + "\n");
    ProcessResult r = Run({}, {"--", "sh", "-c", "exit 6"});
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_THAT(r.err, MatchesRegex("[0-9/]{10} [0-9:]{8} faultrelay: sentry init failed: invalid DSN: "
                                    "control character or white space\n"));
  }
  EXPECT_EQ(receiver.Requests(), 0);
}

// Random output does not compress: 300 KB of it on each stream made a body the service
// refuses whole. The body that arrives is within the limit, its largest values cut.
TEST_F(FaultrelayKernelTest, OutputThatDoesNotCompressStillMakesAReportTheServiceTakes) {
  EventReceiver receiver(kKey);
  SetDsnFile(receiver.Dsn());
  ProcessResult r = Run({}, {"--", "sh", "-c", "head -c 300000 /dev/urandom; head -c 300000 /dev/urandom >&2; exit 2"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out.size(), 300000u);
  ASSERT_EQ(receiver.Events().size(), 1u) << ::testing::PrintToString(receiver.Problems());
  const testing_support::ReceivedEvent got = receiver.Events()[0];
  // Compression is deterministic: the envelope compressed again is the body that was posted.
  std::string envelope = got.envelope_header + "\n" + got.item_header + "\n" + got.payload + "\n";
  EXPECT_LE(sentry::Gzip(envelope).value().size(), sentry::kMaxBodyBytes);
  EXPECT_THAT(JsonMemberText(got.payload, "logentry.formatted"), ::testing::StartsWith("Command ["));
  EXPECT_THAT(JsonMemberText(got.payload, "extra"), HasSubstr("...\""));
}

// Installed without its delivery program, the reporter says so once; the exit code stands.
TEST_F(FaultrelayKernelTest, AMissingDeliveryProgramIsToldOnce) {
  EventReceiver receiver(kKey);
  SetDsnFile(receiver.Dsn());
  const std::string alone = dir_.Join("bin/faultrelay");
  WriteFileOrDie(alone, testing_support::ReadFileOrDie(FAULTRELAY_BIN));
  ASSERT_EQ(chmod(alone.c_str(), 0755), 0);
  ProcessResult r = Run({}, {"--", "sh", "-c", "echo err >&2; exit 7"}, alone);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.err, "err\nfaultrelay: send event: exec: \"" + dir_.Join("bin/faultrelay-deliver") +
                       "\": no such file or directory\n");
  EXPECT_EQ(receiver.Requests(), 0);
  r = Run({}, {"--message", "m"}, alone);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.err, HasSubstr("faultrelay-deliver\": no such file or directory\n"));
}

// The sanitizer build's runtime reads the program's own name through readlink too and, when
// the injected error takes it away, says so in lines of its own ("==PID==WARNING: ..."); those
// are the runtime's, not the reporter's.
std::string WithoutSanitizerNotes(const std::string& err) {
  std::istringstream lines(err);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("==")) kept += line + "\n";
  }
  return kept;
}

// Without /proc the running program's folder is unknown: a faultrelay-deliver on PATH, which
// would receive the DSN's key, is never run, and one line says that nothing is sent.
TEST_F(FaultrelayKernelTest, WithoutProcTheDeliveryProgramIsNeverLookedForOnPath) {
  EventReceiver receiver(kKey);
  SetDsnFile(receiver.Dsn());
  const std::string planted = dir_.Join("bin/faultrelay-deliver");
  Plant(planted, "cat > \"$0.stdin\"\n");
  std::vector<std::string> wrap = {"/usr/bin/strace",
                                   "-f",
                                   "-qq",
                                   "-o",
                                   "/dev/null",
                                   "-E",
                                   "ASAN_OPTIONS=detect_leaks=0",
                                   "-e",
                                   "trace=readlink,readlinkat",
                                   "-e",
                                   "inject=readlink,readlinkat:error=ENOENT",
                                   "/usr/bin/env",
                                   "PATH=" + dir_.Join("bin") + ":/usr/bin:/bin"};
  ProcessResult r = Run(wrap, {"--", "sh", "-c", "echo err >&2; exit 7"});
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(WithoutSanitizerNotes(r.err), "err\nfaultrelay: send event: the delivery program cannot be found\n");
  EXPECT_FALSE(Ran(planted));
  EXPECT_EQ(receiver.Requests(), 0);
}

}  // namespace

// The real faultrelay with the streams and signal dispositions that a parent may hand it: a
// reader that goes away, non-blocking pipes, signals ignored under nohup or in a background
// job. Each run happens in a private mount namespace whose fixed folders are this test's own
// (tests/reporter_namespace.sh), against a local event receiver.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_deadline.h"
#include "testing/event_receiver.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using testing_support::AwaitOrExit;
using testing_support::EventReceiver;
using testing_support::JsonMemberText;
using testing_support::ReadOutput;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
// A stream that Start leaves closed, as a shell's 2>&- does.
constexpr int kClosed = -2;
// In a table of streams: a descriptor of the null device opened read-only.
constexpr int kReadOnly = -3;

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  int read, write;
};

void SetNonBlocking(int fd) { ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0); }

// How many bytes wait in the pipe (either end that is still open tells).
int BytesIn(const Pipe& p) {
  int n = 0;
  EXPECT_EQ(::ioctl(p.read >= 0 ? p.read : p.write, FIONREAD, &n), 0);
  return n;
}

// The standard signals (1 to 31) that the SigIgn line of /proc/PID/status shows ignored. The
// real-time ones are left out: glibc's posix_spawn gives every child the two it keeps for
// itself ignored, reporter or not.
std::string IgnoredStandardSignals(const std::string& status_line) {
  uint64_t mask = std::stoull(status_line.substr(status_line.find('\t') + 1), nullptr, 16);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08llx", static_cast<unsigned long long>(mask & 0x7fffffff));
  return hex;
}

// The first field of /proc/PID/syscall: the number of the call the process waits in.
std::string CurrentSyscall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  in >> number;
  return number;
}

class FaultrelayStreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // a reporter that ends before it has read all its input
    for (const char* d : {"sysconfig", "var", "share"}) ASSERT_EQ(::mkdir(dir_.Join(d).c_str(), 0755), 0);
    testing_support::WriteFileOrDie(dir_.Join("share/sentry"), receiver_.Dsn() + "\n");
    testing_support::WriteFileOrDie(dir_.Join("var/.sentry_tags"), "{}");
  }

  // Starts the reporter on args with the given standard streams (-1: the null device; kClosed)
  // and with the signals ignored, as a parent may hand them over. Returns its process id.
  pid_t Start(const std::vector<std::string>& args, int in, int out, int err, std::vector<int> ignored = {}) {
    // env sets the dispositions last, as the shell of the namespace script would reset some.
    std::vector<std::string> argv = {"/usr/bin/unshare", "-m", REPORTER_NAMESPACE_SCRIPT, "/usr/bin/env"};
    for (int sig : ignored) argv.push_back("--ignore-signal=" + std::to_string(sig));
    argv.push_back(FAULTRELAY_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::string root = "ROOT=" + dir_.path();
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(root.data());
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec: the receiver runs a thread.
      int fds[3] = {in, out, err};
      for (int i = 0; i < 3; ++i) {
        if (fds[i] != kClosed) ::dup2(fds[i] >= 0 ? fds[i] : ::open("/dev/null", O_RDWR), i);
      }
      for (int i = 0; i < 3; ++i) {
        if (fds[i] == kClosed) ::close(i);
      }
      struct sigaction action = {};
      action.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &action, nullptr);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(argp[0], argp.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  // Runs the reporter with standard input from the null device and its output collected.
  testing_support::ProcessResult Run(const std::vector<std::string>& args, std::vector<int> ignored = {}) {
    Pipe out, err;
    pid_t pid = Start(args, -1, out.write, err.write, ignored);
    out.CloseWrite();
    err.CloseWrite();
    testing_support::ProcessResult r;
    std::thread errors([&] { r.err = ReadOutput(pid, err.read); });
    r.out = ReadOutput(pid, out.read);
    errors.join();
    r.exit_code = testing_support::WaitProcess(pid);
    return r;
  }

  // The message of the newest event, when the receiver has count events in all.
  std::string LastEventMessage(size_t count = 1) {
    auto events = receiver_.Events();
    if (events.size() != count) return "got " + std::to_string(events.size()) + " events";
    return JsonMemberText(events.back().payload, "logentry.formatted");
  }

  testing_support::TempDir dir_;
  EventReceiver receiver_{kKey};
};

TEST_F(FaultrelayStreamsTest, ReaderThatGoesAwayEndsTheCommandWithABrokenPipe) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
    bool out_to_pipe, err_to_pipe;
  } cases[] = {
      {"faultrelay -- yes | head -1", {"yes"}, true, false},
      {"faultrelay -- yes 2>&1 | head -1", {"yes"}, true, true},
      {"faultrelay -- sh -c 'yes >&2' 2>&1 >/dev/null | head -1", {"sh", "-c", "exec yes >&2"}, false, true},
  };
  size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe reader;
    std::vector<std::string> args = {"--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    pid_t pid = Start(args, -1, c.out_to_pipe ? reader.write : -1, c.err_to_pipe ? reader.write : -1);
    reader.CloseWrite();
    AwaitOrExit(pid, [&] { return BytesIn(reader) >= 2; });
    std::string first;
    char byte;
    while (first.size() < 2 && ::read(reader.read, &byte, 1) == 1) first += byte;
    EXPECT_EQ(first, "y\n");
    reader.CloseRead();
    // The command dies of the broken pipe, as it would without the reporter in between, and
    // its death is reported.
    EXPECT_EQ(testing_support::WaitProcess(pid), 141);
    EXPECT_THAT(LastEventMessage(++runs), HasSubstr(" returned non-zero code 141,"));
  }
}

// Streams that the caller closed, or gave read-only: the command runs to its own end and its
// code is the reporter's, and what it wrote to them is still in the event.
TEST_F(FaultrelayStreamsTest, ClosedOrUnwritableStreamsLeaveTheCommandItsFate) {
  testing_support::WriteFileOrDie(dir_.Join("ran"), "");
  const std::string ran = "echo ran >" + dir_.Join("ran") + "; ";
  struct Case {
    const char* name;
    int in, out, err;
    const char* script;
    const char* member;  // of the event, empty: no event
    const char* member_ends;
  } cases[] = {
      {"2>&-", -1, -1, kClosed, "echo a >&2; echo b >&2; exit 3", "logentry.formatted", "Stderr: a\nb\n\n"},
      {">&-", -1, kClosed, -1, "echo a; echo b; exit 3", "extra.stdout", "a\nb\n"},
      {"1</dev/null", -1, kReadOnly, -1, "seq 20000; exit 3", "extra.stdout_013", "\n19999\n20000\n"},
      {"<&- >&- 2>&-, a malformed DSN", kClosed, kClosed, kClosed, "exit 3", "", ""},
  };
  int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  size_t events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::WriteFileOrDie(dir_.Join("ran"), "");
    if (*c.member == '\0') testing_support::WriteFileOrDie(dir_.Join("share/sentry"), "not a dsn\n");
    pid_t pid = Start({"--", "sh", "-c", ran + c.script}, c.in, c.out == kReadOnly ? read_only : c.out, c.err);
    EXPECT_EQ(testing_support::WaitProcess(pid), 3);
    EXPECT_EQ(testing_support::ReadFileOrDie(dir_.Join("ran")), "ran\n");
    if (*c.member == '\0') {
      EXPECT_EQ(receiver_.Requests(), static_cast<int>(events));
      continue;
    }
    auto got = receiver_.Events();
    ASSERT_EQ(got.size(), ++events);
    EXPECT_THAT(JsonMemberText(got.back().payload, c.member), ::testing::EndsWith(c.member_ends));
  }
  ::close(read_only);
}

TEST_F(FaultrelayStreamsTest, NonBlockingOutputIsWaitedFor) {
  for (bool standard_error : {false, true}) {
    SCOPED_TRACE(standard_error ? "standard error" : "standard output");
    Pipe stream, other;
    SetNonBlocking(stream.write);
    std::string script = standard_error ? "head -c 1000000 /dev/zero >&2" : "head -c 1000000 /dev/zero";
    pid_t pid = standard_error ? Start({"--", "sh", "-c", script}, -1, other.write, stream.write)
                               : Start({"--", "sh", "-c", script}, -1, stream.write, other.write);
    stream.CloseWrite();
    other.CloseWrite();
    // Only once the pipe is full does the test read: the reporter has met EAGAIN by then.
    int capacity = ::fcntl(stream.read, F_GETPIPE_SZ);
    AwaitOrExit(pid, [&] { return BytesIn(stream) == capacity; });
    std::string passed = ReadOutput(pid, stream.read);
    EXPECT_EQ(ReadOutput(pid, other.read), "");
    EXPECT_EQ(testing_support::WaitProcess(pid), 0);
    EXPECT_EQ(passed.size(), 1000000u);
    EXPECT_EQ(receiver_.Requests(), 0);
  }
}

TEST_F(FaultrelayStreamsTest, NonBlockingInputOfAnExtraIsWaitedFor) {
  Pipe in, out, err;
  SetNonBlocking(in.read);
  ASSERT_EQ(::write(in.write, "first,", 6), 6);
  pid_t pid = Start({"--message", "m", "--extra", "k=@-"}, in.read, out.write, err.write);
  in.CloseRead();
  out.CloseWrite();
  err.CloseWrite();
  // The reporter has taken the first part and waits in poll (7) or ppoll (271) for more.
  AwaitOrExit(pid, [&] {
    std::string call = CurrentSyscall(pid);
    return BytesIn(in) == 0 && (call == "7" || call == "271");
  });
  ASSERT_EQ(::write(in.write, "second", 6), 6);
  in.CloseWrite();
  EXPECT_EQ(ReadOutput(pid, err.read), "");
  EXPECT_EQ(testing_support::WaitProcess(pid), 0);
  ASSERT_EQ(receiver_.Events().size(), 1u);
  EXPECT_EQ(JsonMemberText(receiver_.Events()[0].payload, "extra.k"), "first,second");
}

TEST_F(FaultrelayStreamsTest, ChildKeepsTheDispositionsTheReporterStartedWith) {
  struct Case {
    const char* name;
    std::vector<int> ignored;
    const char* child_ignores;
  } cases[] = {
      {"nothing ignored", {}, "00000000"},
      {"nohup", {SIGHUP}, "00000001"},
      {"background job of a script", {SIGINT, SIGQUIT}, "00000006"},
      {"a parent that ignores SIGPIPE", {SIGPIPE}, "00001000"},
      {"SIGTERM", {SIGTERM}, "00004000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Run({"--", "grep", "SigIgn", "/proc/self/status"}, c.ignored);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_THAT(r.out, ::testing::StartsWith("SigIgn:\t"));
    EXPECT_EQ(IgnoredStandardSignals(r.out), c.child_ignores);
  }
}

TEST_F(FaultrelayStreamsTest, IgnoredChildSignalStillGivesTheExitCode) {
  auto r = Run({"--", "sh", "-c", "exit 3"}, {SIGCHLD});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_THAT(LastEventMessage(), HasSubstr(" returned non-zero code 3,"));
}

TEST_F(FaultrelayStreamsTest, BothStreamsIntoOneFileKeepTheOrderTheyWereWrittenIn) {
  // faultrelay -- sh -c '...' > log 2>&1
  const std::string log = dir_.Join("log");
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  pid_t pid = Start({"--", "sh", "-c", "for i in 1 2 3; do echo out$i; echo err$i >&2; done; exit 1"}, -1, fd, fd);
  ::close(fd);
  EXPECT_EQ(testing_support::WaitProcess(pid), 1);
  const std::string in_order = "out1\nerr1\nout2\nerr2\nout3\nerr3\n";
  EXPECT_EQ(testing_support::ReadFileOrDie(log), in_order);
  EXPECT_THAT(LastEventMessage(), ::testing::EndsWith("Stderr: " + in_order + "\n"));
}

TEST_F(FaultrelayStreamsTest, HangupAndQuitEndTheCommandWhichIsReported) {
  struct Case {
    int signal;
    int code;
  } cases[] = {{SIGHUP, 129}, {SIGQUIT, 131}};
  size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    Pipe out;
    pid_t pid = Start({"--", "sh", "-c", "ulimit -c 0; echo ready; exec sleep 30"}, -1, out.write, -1);
    out.CloseWrite();
    AwaitOrExit(pid, [&] { return BytesIn(out) >= 6; });
    ASSERT_EQ(::kill(pid, c.signal), 0);
    EXPECT_EQ(ReadOutput(pid, out.read), "ready\n");
    EXPECT_EQ(testing_support::WaitProcess(pid), c.code);
    // The code alone would also be that of a reporter killed by the signal; the event shows
    // that it outlived its command and saw it end.
    EXPECT_THAT(LastEventMessage(++runs), HasSubstr(" returned non-zero code " + std::to_string(c.code) + ","));
  }
}

TEST_F(FaultrelayStreamsTest, TerminationIsForwardedWhileOutputIsBlocked) {
  Pipe out;
  pid_t pid = Start({"--", "yes"}, -1, out.write, -1);
  out.CloseWrite();
  // Nobody reads: the reporter is stuck passing output on when the signal comes.
  int capacity = ::fcntl(out.read, F_GETPIPE_SZ);
  AwaitOrExit(pid, [&] { return BytesIn(out) == capacity; });
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // The child has had the signal and ended; what it wrote before still arrives whole.
  std::string passed = ReadOutput(pid, out.read);
  EXPECT_EQ(testing_support::WaitProcess(pid), 143);
  EXPECT_EQ(passed.find_first_not_of("y\n"), std::string::npos);
  EXPECT_THAT(LastEventMessage(), HasSubstr(" returned non-zero code 143,"));
}

}  // namespace

#include "faultrelay/subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "base/format.h"
#include "base/fs/filesystem.h"
#include "testing/child_deadline.h"
#include "testing/failing_writer.h"
#include "testing/signal_action.h"
#include "testing/temp_dir.h"

namespace faultrelay {
namespace {

// Keeps what it is given and runs an action the first time the text holds a cue, so that a
// test acts while the child is known to be running.
class CueWriter : public base::Writer {
 public:
  CueWriter(std::string cue, std::function<void()> action) : cue_(std::move(cue)), action_(std::move(action)) {}
  base::IoResult Write(std::string_view data) override {
    bytes_.append(data);
    if (action_ && bytes_.find(cue_) != std::string::npos) std::exchange(action_, nullptr)();
    return {data.size(), {}};
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string cue_;
  std::function<void()> action_;
  std::string bytes_;
};

const base::Error kDiskFull = base::Error::New("write /dev/full: no space left on device");

std::function<void()> RaiseInReporter(std::vector<int> signals) {
  return [signals] {
    for (int sig : signals) ::kill(::getpid(), sig);
  };
}

sighandler_t Disposition(int sig) {
  struct sigaction current;
  EXPECT_EQ(::sigaction(sig, nullptr, &current), 0);
  return current.sa_handler;
}

class SubprocessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every child was reaped: none is running and none is a zombie.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // The two signals have their effect on the reporter back.
    EXPECT_EQ(Disposition(SIGINT), interrupt_);
    EXPECT_EQ(Disposition(SIGTERM), terminate_);
  }

  ExecResult Shell(const std::string& script) {
    Subprocess command("sh", {"-c", script});
    return command.Execute(out_, err_);
  }

  base::StringWriter out_, err_;
  sighandler_t interrupt_ = Disposition(SIGINT);
  sighandler_t terminate_ = Disposition(SIGTERM);
};

TEST_F(SubprocessTest, ExitCodesAndErrors) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int code;
    std::string error;
  } cases[] = {
      {"sh", {"-c", "exit 0"}, 0, ""},
      {"sh", {"-c", "exit 3"}, 3, "exit status 3"},
      {"sh", {"-c", "exit 255"}, 255, "exit status 255"},
      {"sh", {"-c", "kill -KILL $$"}, 137, "signal: killed"},
      {"sh", {"-c", "kill -TERM $$"}, 143, "signal: terminated"},
      {"no-such-command-here", {}, 1, "start no-such-command-here: no such file or directory"},
      {"/no/such/dir/cmd", {}, 1, "start /no/such/dir/cmd: no such file or directory"},
      {"/dev/null", {}, 1, "start /dev/null: permission denied"},
  };
  for (const auto& c : cases) {
    Subprocess command(c.program, c.args);
    base::StringWriter err;
    ExecResult result = command.Execute(out_, err);
    EXPECT_EQ(result.code, c.code) << command.String();
    EXPECT_EQ(result.err.Text(), c.error) << command.String();
    // A start that fails is said where the command's errors would have gone.
    EXPECT_EQ(err.bytes(), c.code == 1 ? "faultrelay: " + c.error + "\n" : "") << command.String();
  }
}

TEST_F(SubprocessTest, TextForm) {
  EXPECT_EQ(NewSubprocess("ls", {"-l"}).String(), "[\"ls\" \"-l\"]");
  EXPECT_EQ(NewSubprocess("echo", {"say \"hi\"", "a\\b\t", ""}).String(),
            "[\"echo\" \"say \\\"hi\\\"\" \"a\\\\b\\t\" \"\"]");
}

TEST_F(SubprocessTest, ChildReadsTheNullDeviceAndLeadsItsOwnGroup) {
  ExecResult result = Shell("cat; echo \"pid=$$ pgid=$(cut -d' ' -f5 /proc/$$/stat)\"");
  ASSERT_EQ(result.code, 0) << result.err.Text();
  std::string out = out_.bytes();
  std::string pid = out.substr(4, out.find(' ') - 4);
  EXPECT_EQ(out, "pid=" + pid + " pgid=" + pid + "\n");
}

TEST_F(SubprocessTest, OutputBeyondPipeBuffersOnBothStreamsArrivesWholeAndInOrder) {
  std::string expected;
  for (int i = 1; i <= 200000; ++i) expected += std::to_string(i) + "\n";
  // Each stream holds far more than a pipe buffer, and the shell only ends (closing its
  // standard output) after the background writer of standard error has finished.
  ExecResult result = Shell("seq 1 200000 >&2 & seq 1 200000; wait");
  ASSERT_EQ(result.code, 0) << result.err.Text();
  EXPECT_TRUE(out_.bytes() == expected) << out_.bytes().size() << " bytes on standard output";
  EXPECT_TRUE(err_.bytes() == expected) << err_.bytes().size() << " bytes on standard error";
}

TEST_F(SubprocessTest, DescriptorWriterIsTheChildsOwnStream) {
  testing_support::TempDir tmp;
  std::string path = tmp.Join("out");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  base::FdWriter file(fd);
  Subprocess command("sh", {"-c", "readlink /proc/self/fd/1; echo to-stderr >&2"});
  ExecResult result = command.Execute(file, err_);
  ::close(fd);
  ASSERT_EQ(result.code, 0) << result.err.Text();
  EXPECT_EQ(testing_support::ReadFileOrDie(path), path + "\n");
  EXPECT_EQ(err_.bytes(), "to-stderr\n");
}

// A stream whose reader has gone breaks the child's pipe, as it would without the reporter;
// any other failure of the stream leaves the child to run as it would alone. Either way the
// run has failed.
TEST_F(SubprocessTest, RefusedOutputFailsTheRunAndOnlyAGoneReaderBreaksTheChildsPipe) {
  struct Case {
    base::Error refusal;
    const char* child_sees;
  } cases[] = {
      {kDiskFull, "head=0\n"},
      {base::SyscallError("write", EPIPE), "head=141\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal.Text());
    base::StringWriter errors;
    testing_support::FailingWriter refusing(c.refusal);
    // Far more than a pipe holds.
    Subprocess command("sh", {"-c", "head -c 1000000 /dev/zero; echo \"head=$?\" >&2"});
    ExecResult result = [&] {
      testing_support::ScopedSignalAction default_pipe(SIGPIPE, SIG_DFL);
      return command.Execute(refusing, errors);
    }();
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err.Text(), c.refusal.Text());
    EXPECT_EQ(errors.bytes(), c.child_sees);
  }

  testing_support::FailingWriter also_refusing(kDiskFull);
  ExecResult result = Subprocess("sh", {"-c", "echo x; exit 4"}).Execute(also_refusing, err_);
  EXPECT_EQ(result.code, 4);
  EXPECT_EQ(result.err.Text(), "exit status 4");
}

TEST_F(SubprocessTest, TerminationOfTheReporterGoesToTheChild) {
  CueWriter out("ready\n", RaiseInReporter({SIGTERM}));
  Subprocess command("sh", {"-c", "echo ready; exec sleep 30"});
  ExecResult result = command.Execute(out, err_);
  // The reporter is still here to see the child die of the signal.
  EXPECT_EQ(result.code, 143);
  EXPECT_EQ(result.err.Text(), "signal: terminated");
}

TEST_F(SubprocessTest, SignalGoesToTheChildAloneNotItsGroup) {
  // The child's background sleep shares its group: had the group been signalled, the sleep
  // would die of SIGTERM (143) rather than of the SIGKILL the child sends it (137). The child
  // is ready once the sleep runs, no longer the shell that forked it.
  CueWriter out("ready\n", RaiseInReporter({SIGTERM}));
  Subprocess command("sh", {"-c",
                            "trap 'kill -KILL $pid; wait $pid; echo \"sleep=$?\"; exit 0' TERM; "
                            "sleep 30 & pid=$!; until [ \"$(cat /proc/$pid/comm)\" = sleep ]; do :; done; "
                            "echo ready; wait $pid"});
  ExecResult result = command.Execute(out, err_);
  EXPECT_EQ(result.code, 0) << result.err.Text();
  EXPECT_EQ(out.bytes(), "ready\nsleep=137\n");
}

TEST_F(SubprocessTest, InterruptBeforeTheStartReachesTheChildRightAfterIt) {
  // The start itself raises the signal: it lands after the subscription, before the child exists.
  Subprocess command("sleep", {"30"}, [](const base::ChildOptions& options) {
    ::kill(::getpid(), SIGINT);
    return base::Child::Start(options);
  });
  ExecResult result = command.Execute(out_, err_);
  EXPECT_EQ(result.code, 130);
  EXPECT_EQ(result.err.Text(), "signal: interrupt");
}

TEST_F(SubprocessTest, SignalsBeforeAFailedStartAreDropped) {
  Subprocess command("sleep", {"30"}, [](const base::ChildOptions&) -> std::expected<base::Child, base::Error> {
    ::kill(::getpid(), SIGTERM);
    return std::unexpected(base::Errorf("fork/exec /bin/sleep: %w", base::ErrnoError(EAGAIN)));
  });
  ExecResult result = command.Execute(out_, err_);
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.err.Text(), "start sleep: resource temporarily unavailable");
}

// Starts the child, then waits (bounded) until it has made the file ready: a time limit, which
// begins once the start has returned, then passes only after the child has got that far.
ChildStarter StartAndAwait(const std::string& ready) {
  return [ready](const base::ChildOptions& options) {
    auto child = base::Child::Start(options);
    auto deadline = std::chrono::steady_clock::now() + testing_support::kChildDeadline;
    while (child && ::access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
      ::sched_yield();
    }
    return child;
  };
}

TEST_F(SubprocessTest, TimeLimitEndsTheGroupAndKeepsWhatWasWrittenSoFar) {
  testing_support::TempDir tmp;
  const std::string ready = tmp.Join("ready");
  // A grandchild in the group, and a shell that answers SIGTERM.
  Subprocess command("sh",
                     {"-c", "trap 'echo term >&2; exit 7' TERM; echo before; sleep 3600 & touch " + ready + "; wait"},
                     StartAndAwait(ready));
  command.SetTimeLimit({.timeout = std::chrono::milliseconds(1), .kill_after = std::chrono::hours(1), .text = "1ms"});
  ExecResult result = command.Execute(out_, err_);
  EXPECT_EQ(result.code, 124);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.err.Text(), "timed out after 1ms");
  EXPECT_EQ(out_.bytes(), "before\n");
  // The sleep got it too, or its copy of the pipe would still hold the output open.
  EXPECT_EQ(err_.bytes(), "term\nfaultrelay: timed out after 1ms\n");
  EXPECT_EQ(Disposition(SIGALRM), SIG_DFL);
}

TEST_F(SubprocessTest, TimeLimitKillsAGroupThatIgnoresTheTermination) {
  testing_support::TempDir tmp;
  const std::string ready = tmp.Join("ready");
  // Without the SIGKILL after the grace this would take an hour.
  Subprocess command("sh", {"-c", "trap '' TERM; touch " + ready + "; exec sleep 3600"}, StartAndAwait(ready));
  command.SetTimeLimit(
      {.timeout = std::chrono::milliseconds(1), .kill_after = std::chrono::milliseconds(1), .text = "1ms"});
  ExecResult result = command.Execute(out_, err_);
  EXPECT_EQ(result.code, 124);
  EXPECT_TRUE(result.timed_out);
}

TEST_F(SubprocessTest, CommandThatEndsWithinItsTimeLimitKeepsItsOwnCode) {
  Subprocess command("sh", {"-c", "exit 3"});
  command.SetTimeLimit({.timeout = std::chrono::hours(1), .kill_after = std::chrono::seconds(10), .text = "1h"});
  ExecResult result = command.Execute(out_, err_);
  EXPECT_EQ(result.code, 3);
  EXPECT_FALSE(result.timed_out);
  // The timer is off again: an alarm the hour would have raised cannot come.
  itimerval timer;
  ASSERT_EQ(::getitimer(ITIMER_REAL, &timer), 0);
  EXPECT_EQ(timer.it_value.tv_sec + timer.it_value.tv_usec, 0);
  EXPECT_EQ(Disposition(SIGALRM), SIG_DFL);
}

TEST_F(SubprocessTest, HangupAndQuitGoToTheChild) {
  struct Case {
    int signal;
    int code;
    const char* error;
  } cases[] = {
      {SIGHUP, 129, "signal: hangup"},
      {SIGQUIT, 131, "signal: quit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The default effect of either would end the reporter at once, leaving the child behind.
    testing_support::ScopedSignalAction default_action(c.signal, SIG_DFL);
    CueWriter out("ready\n", RaiseInReporter({c.signal}));
    // The child ends of the signal without a core file, whatever the limit on them.
    Subprocess command("sh", {"-c", "ulimit -c 0; echo ready; exec sleep 30"});
    ExecResult result = command.Execute(out, err_);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.err.Text(), c.error);
    EXPECT_EQ(Disposition(c.signal), SIG_DFL);
  }
}

TEST_F(SubprocessTest, HangupIgnoredByTheParentIsNotForwarded) {
  testing_support::ScopedSignalAction ignore_hangup(SIGHUP, SIG_IGN);
  // Had the hangup been passed on, the child would run its trap before the interrupt's.
  CueWriter out("ready\n", RaiseInReporter({SIGHUP, SIGINT}));
  Subprocess command("sh", {"-c",
                            "trap 'echo hup' HUP; trap 'echo int; exit 0' INT; echo ready; "
                            "while :; do sleep 0.01; done"});
  ExecResult result = command.Execute(out, err_);
  EXPECT_EQ(result.code, 0) << result.err.Text();
  EXPECT_EQ(out.bytes(), "ready\nint\n");
}

}  // namespace
}  // namespace faultrelay

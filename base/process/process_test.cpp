#include "base/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "testing/child_deadline.h"
#include "testing/signal_action.h"
#include "testing/temp_dir.h"

namespace base {
namespace {

ChildOptions Argv(std::vector<std::string> argv) {
  ChildOptions options;
  options.argv = std::move(argv);
  return options;
}

// Runs sh -c script with its stdout into a pipe; returns what it printed and how it ended.
std::pair<std::string, ExitStatus> Shell(const std::string& script, ChildOptions options = {}) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  options.argv = {"sh", "-c", script};
  options.stdout_fd = out[1];
  auto child = Child::Start(options);
  ::close(out[1]);
  EXPECT_TRUE(child.has_value()) << child.error().Text();
  std::string text = testing_support::ReadOutput(child->pid(), out[0]);
  ::close(out[0]);
  auto status = testing_support::WaitChild(*child);
  EXPECT_TRUE(status.has_value());
  return {text, *status};
}

TEST(ProcessTest, ExitCodesAndTheirErrors) {
  struct Case {
    std::string script;
    int shell_code;
    std::string error;
  } cases[] = {
      {"exit 0", 0, ""},
      {"exit 3", 3, "exit status 3"},
      {"kill -KILL $$", 137, "signal: killed"},
      {"kill -TERM $$", 143, "signal: terminated"},
  };
  for (const auto& c : cases) {
    auto [out, status] = Shell(c.script);
    EXPECT_EQ(status.ShellCode(), c.shell_code) << c.script;
    EXPECT_EQ(ExitError(status).Text(), c.error) << c.script;
  }
  EXPECT_EQ(ExitStatus{}.ShellCode(), 255);
}

TEST(ProcessTest, StreamsGroupAndSignalsOfTheChild) {
  // Standard input is the null device, read to its end without an error (cat fails on a
  // descriptor it cannot read); the child leads its own group; nothing is blocked.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  ChildOptions options;
  options.new_process_group = true;
  // The shell's own builtins read its mask, before it forks anything (around a fork, the
  // shell blocks signals of its own accord).
  auto [out, status] = Shell(
      "while read key value; do [ \"$key\" = SigBlk: ] && echo \"SigBlk: $value\"; done </proc/$$/status; "
      "cat >/dev/null 2>&1; echo \"input=$? pgid=$(ps -o pgid= $$ | tr -d ' ') pid=$$\"",
      options);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_TRUE(status.success());
  size_t pid_at = out.find("pid=") + 4;
  std::string pid = out.substr(pid_at, out.find('\n', pid_at) - pid_at);
  EXPECT_NE(out.find("input=0 pgid=" + pid + " "), std::string::npos) << out;
  EXPECT_NE(out.find("SigBlk: 0000000000000000\n"), std::string::npos) << out;
}

TEST(ProcessTest, SignalsThisProcessTookOverAreDefaultInTheChild) {
  // Ignored here alone, SIGUSR2 is at its default in the child; SIGUSR1, ignored as an
  // inherited disposition is, stays ignored there, also after a handler of its own came and
  // went; SIGHUP's handler becomes the default.
  {
    testing_support::ScopedSignalAction handled_once(SIGUSR1, [](int) {});
  }
  testing_support::ScopedSignalAction inherited(SIGUSR1, SIG_IGN);
  testing_support::ScopedSignalAction handled(SIGHUP, [](int) {});
  struct sigaction before;
  ASSERT_EQ(::sigaction(SIGUSR2, nullptr, &before), 0);
  IgnoreSignalForThisProcess(SIGUSR2);
  auto [out, status] = Shell("grep -E '^Sig(Ign|Cgt)' /proc/$$/status");
  ::sigaction(SIGUSR2, &before, nullptr);
  EXPECT_TRUE(status.success());
  auto mask = [&](std::string_view line) {
    size_t at = out.find(line);
    return at == std::string::npos ? 0 : std::stoull(out.substr(at + line.size(), 16), nullptr, 16);
  };
  uint64_t ignored = mask("SigIgn:\t");
  EXPECT_TRUE(ignored & (uint64_t{1} << (SIGUSR1 - 1))) << out;
  EXPECT_FALSE(ignored & (uint64_t{1} << (SIGUSR2 - 1))) << out;
  EXPECT_FALSE(ignored & (uint64_t{1} << (SIGHUP - 1))) << out;
}

TEST(ProcessTest, AStreamGivenAsItsOwnDescriptorStaysOpenInTheChild) {
  // Standard input is this process's own, marked close-on-exec here: the child still reads it,
  // and here the mark stays.
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  int saved_stdin = ::dup(0);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(::dup3(in[0], 0, O_CLOEXEC), 0);
  ::close(in[0]);
  ASSERT_EQ(::write(in[1], "hello\n", 6), 6);
  ::close(in[1]);
  ChildOptions options;
  options.stdin_fd = 0;
  auto [out, status] = Shell("read line && echo \"got $line\"", options);
  int flags = ::fcntl(0, F_GETFD);
  ::dup2(saved_stdin, 0);
  ::close(saved_stdin);
  EXPECT_EQ(out, "got hello\n");
  EXPECT_TRUE(status.success());
  EXPECT_EQ(flags, FD_CLOEXEC);
}

TEST(ProcessTest, NoSignalAfterWait) {
  auto child = Child::Start(Argv({"true"}));
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(child->Signal(0).ok());
  ASSERT_TRUE(testing_support::WaitChild(*child).has_value());
  EXPECT_FALSE(child->Signal(SIGTERM).ok());
  EXPECT_FALSE(child->Wait().has_value());
}

TEST(ProcessTest, AwaitExitLeavesTheEndedChildItsIdUntilWait) {
  auto child = Child::Start(Argv({"sh", "-c", "exit 3"}));
  ASSERT_TRUE(child.has_value()) << child.error().Text();
  child->AwaitExit();
  // A zombie still: its id is its own, and signalling it reaches no other process.
  EXPECT_EQ(::kill(child->pid(), 0), 0);
  EXPECT_TRUE(child->Signal(SIGTERM).ok());
  auto status = child->Wait();
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 3);
}

TEST(ProcessTest, ProgramsThatCannotStart) {
  auto missing = Child::Start(Argv({"no-such-program-here"}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "exec: \"no-such-program-here\": executable file not found in $PATH");

  testing_support::TempDir dir;
  testing_support::WriteFileOrDie(dir.Join("plain"), "#!/bin/sh\n");
  auto not_executable = Child::Start(Argv({dir.Join("plain")}));
  ASSERT_FALSE(not_executable.has_value());
  EXPECT_EQ(not_executable.error().Text(), "exec: \"" + dir.Join("plain") + "\": permission denied");
  // Executable by its mode, refused by exec: the child's own failure comes back, and no child
  // is left behind.
  testing_support::WriteFileOrDie(dir.Join("garbage"), "\x01\x02 not a program\n");
  ASSERT_EQ(::chmod(dir.Join("garbage").c_str(), 0755), 0);
  auto refused = Child::Start(Argv({dir.Join("garbage")}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "fork/exec " + dir.Join("garbage") + ": exec format error");
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(LookPath(dir.path()).has_value());
  EXPECT_EQ(LookPath("/bin/sh").value_or("not found"), "/bin/sh");
  EXPECT_TRUE(LookPath("sh").value_or("not found").ends_with("/sh"));
}

}  // namespace
}  // namespace base

#include "base/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "testing/child_deadline.h"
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
  // Standard input is the null device; the child leads its own group; nothing is blocked.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  ChildOptions options;
  options.new_process_group = true;
  auto [out, status] = Shell(
      "read line; echo \"read=$? pgid=$(ps -o pgid= $$ | tr -d ' ') pid=$$\"; "
      "grep SigBlk /proc/$$/status",
      options);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_TRUE(status.success());
  std::string pid = out.substr(out.find("pid=") + 4, out.find('\n') - out.find("pid=") - 4);
  EXPECT_NE(out.find("read=1 pgid=" + pid + " "), std::string::npos) << out;
#ifndef __SANITIZE_ADDRESS__
  // The address sanitizer's runtime starts children with the parent's blocked signals.
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
#endif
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
  EXPECT_FALSE(LookPath(dir.path()).has_value());
  EXPECT_EQ(LookPath("/bin/sh").value_or("not found"), "/bin/sh");
  EXPECT_TRUE(LookPath("sh").value_or("not found").ends_with("/sh"));
}

}  // namespace
}  // namespace base

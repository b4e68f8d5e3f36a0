/*
 * Spawns test children with posix_spawn and collects their results. RunProcess connects three
 * pipes to the child's standard streams and passes the input and both output pipes to
 * CaptureChild. Only after that does WaitProcess reap the child. StartProcess gives the child this
 * process's own streams.
 */
#include "testing/run_process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/process/capture.h"
#include "base/process/exec.h"
#include "base/process/pipe.h"
#include "testing/child_deadline.h"

extern char** environ;

namespace testing_support {
namespace {

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const posix_spawn_file_actions_t* actions) {
  // The child's environment is ChildEnvironment(env), so the test's entries replace inherited
  // entries with the same names.
  base::CStringArray args(argv), envs(ChildEnvironment(env));
  pid_t pid;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), actions, nullptr, args.get(), envs.get());
  // posix_spawn returns its error number instead of setting errno, so the number is copied into
  // errno for perror to print. A program that cannot start aborts the whole test binary.
  if (rc != 0) {
    errno = rc;
    std::perror(("spawn " + argv[0]).c_str());
    std::abort();
  }
  return pid;
}

}  // namespace

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  // A name is the text before the first '='. An entry without '=' is a name in full.
  auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    // For example, "PATH=/x" in extra drops an inherited "PATH=/usr/bin". The extra entries are
    // then added at the end, and duplicates within extra are all kept.
    for (const std::string& x : extra) replaced = replaced || name(x) == name(*e);
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

pid_t StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return Spawn(argv, env, nullptr);
}

int WaitProcess(pid_t pid, std::chrono::seconds limit) {
  AwaitExit(pid, limit);
  int status;
  // waitpid is retried when a signal interrupts it. Any other failure gives -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, a child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input, std::chrono::seconds limit) {
  // The programs start with SIGPIPE ignored, as under a parent that ignores it; this
  // process's own writes to a child that stops reading need no such help (base::Capture).
  ::signal(SIGPIPE, SIG_IGN);
  auto in = base::NewPipe(), out = base::NewPipe(), err = base::NewPipe();
  if (!in || !out || !err) std::abort();
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in->read_end.get(), 0);
  ::posix_spawn_file_actions_adddup2(&actions, out->write_end.get(), 1);
  ::posix_spawn_file_actions_adddup2(&actions, err->write_end.get(), 2);
  pid_t pid = Spawn(argv, env, &actions);
  ::posix_spawn_file_actions_destroy(&actions);
  // This process's copies of the child's pipe ends are closed. While it still held the write ends,
  // reading the output pipes would never reach end of file.
  in->read_end.Reset();
  out->write_end.Reset();
  err->write_end.Reset();

  base::StringWriter out_bytes, err_bytes;
  base::CaptureOutput outputs[] = {{std::move(out->read_end), &out_bytes}, {std::move(err->read_end), &err_bytes}};
  CaptureChild(pid, {std::move(in->write_end), input}, outputs, limit);
  ProcessResult result;
  result.out = out_bytes.bytes();
  result.err = err_bytes.bytes();
  // The child is reaped only after both outputs have been read to their end.
  result.exit_code = WaitProcess(pid, limit);
  return result;
}

}  // namespace testing_support

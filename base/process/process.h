// Child processes: start a program with chosen standard streams, signal it, wait for it.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process/look_path.h"

namespace base {

// How a child ended: exactly one of exited and signaled is true once it has been waited for.
struct ExitStatus {
  bool exited = false;
  int code = 0;  // the exit status when exited
  bool signaled = false;
  int signal = 0;  // the terminating signal when signaled

  bool success() const { return exited && code == 0; }
  // The conventional shell code: the status, 128 + n after death by signal n, else 255.
  int ShellCode() const;
};

// Describes a failed exit: "exit status 3", "signal: killed"; success for status 0.
Error ExitError(const ExitStatus& status);

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] names the program (see LookPath)
  // Descriptors the child gets as its standard streams; -1 means the null device. They stay
  // owned by the caller.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // A descriptor above 2 that the child gets as its descriptor 3 (a lock it must hold while it
  // lives, say); -1 for none. Also owned by the caller.
  int fd3 = -1;
  // Puts the child in a new process group whose id is its process id.
  bool new_process_group = false;
  // The child's environment ("NAME=value"); empty means this process's environment.
  std::vector<std::string> env;
};

// Ignores sig in this process alone: children started afterwards get the disposition it had
// before (so that a reporter which ignores SIGPIPE still lets its child die of a closed pipe).
// For the start-up, before any thread or child exists.
void IgnoreSignalForThisProcess(int sig);

// A started child. It begins with an empty signal mask and this process's dispositions as
// exec passes them on: an ignored signal stays ignored (as under nohup), a handled one takes
// the default action, and so does one that this process ignores for itself alone
// (IgnoreSignalForThisProcess). Until its exec the child runs in this process's memory, as
// under vfork, so code that installs a signal handler says so first with
// ResetHandlerInChildren (spawn.h): the child resets those signals alone, before any can
// reach it.
class Child {
 public:
  // Fails with the LookPath error, or "fork/exec PATH: <reason>" when it cannot be started.
  [[nodiscard]] static std::expected<Child, Error> Start(const ChildOptions& options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child that was never waited for is killed and reaped, so that none is left behind.
  ~Child();

  pid_t pid() const { return pid_; }
  // Sends sig to the child's process id alone. Once the child has been waited for, nothing
  // is sent (its id may belong to another process by then) and the result is an error.
  Error Signal(int sig) const;
  // Waits for the child to end without reaping it, retrying on EINTR: its id stays its own (a
  // zombie) until Wait, so that whatever may still signal it cannot reach another process.
  // A failure (no such child) is for Wait to report.
  void AwaitExit() const;
  // Waits for the child to end and reaps it, retrying on EINTR; afterwards pid() is no longer
  // signalled.
  [[nodiscard]] std::expected<ExitStatus, Error> Wait();

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  void Reap();
  pid_t pid_ = -1;
  bool waited_ = false;
};

}  // namespace base

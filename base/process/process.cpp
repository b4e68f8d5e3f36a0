#include "base/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/fs/filesystem.h"
#include "base/process/exec.h"

extern char** environ;

namespace base {
namespace {

std::string SignalName(int sig) {
  std::string name = ::strsignal(sig);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

// The signals that IgnoreSignalForThisProcess has ignored, which children get at their default
// action again; written only at start-up.
sigset_t g_ignored_for_this_process;
bool g_any_ignored_for_this_process = false;

}  // namespace

void IgnoreSignalForThisProcess(int sig) {
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  if (::sigaction(sig, &ignore, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
  if (!g_any_ignored_for_this_process) sigemptyset(&g_ignored_for_this_process);
  sigaddset(&g_ignored_for_this_process, sig);
  g_any_ignored_for_this_process = true;
}

int ExitStatus::ShellCode() const {
  if (exited) return code;
  if (signaled) return 128 + signal;
  return 255;
}

Error ExitError(const ExitStatus& status) {
  if (status.exited) return status.code == 0 ? Error() : Errorf("exit status %d", status.code);
  if (status.signaled) return Errorf("signal: %s", SignalName(status.signal));
  return Error::New("exit status unknown");
}

[[nodiscard]] std::expected<Child, Error> Child::Start(const ChildOptions& options) {
  if (options.argv.empty()) return std::unexpected(Error::New("exec: no command"));
  auto program = LookPath(options.argv[0]);
  if (!program) return std::unexpected(program.error());

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  const int wanted[3] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
  for (int fd = 0; fd < 3; ++fd) {
    if (wanted[fd] >= 0) {
      ::posix_spawn_file_actions_adddup2(&actions, wanted[fd], fd);
    } else {
      ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  // Handlers become the default action at exec by themselves; ignored signals stay ignored
  // unless this process ignored them for itself alone.
  if (g_any_ignored_for_this_process) {
    ::posix_spawnattr_setsigdefault(&attr, &g_ignored_for_this_process);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&attr, 0);
  }
  ::posix_spawnattr_setflags(&attr, flags);

  CStringArray argv(options.argv);
  // This process's own environment goes as it is, without a copy of every entry.
  std::optional<CStringArray> env;
  if (!options.env.empty()) env.emplace(options.env);
  pid_t pid;
  int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.get(), env ? env->get() : environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(Errorf("fork/exec %s: %w", *program, ErrnoError(rc)));
  return Child(pid);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), waited_(std::exchange(other.waited_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Reap();
    pid_ = std::exchange(other.pid_, -1);
    waited_ = std::exchange(other.waited_, false);
  }
  return *this;
}

Child::~Child() { Reap(); }

void Child::Reap() {
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    auto ignored = Wait();
    (void)ignored;
  }
}

Error Child::Signal(int sig) const {
  if (pid_ <= 0 || waited_) return Error::New("process already finished");
  if (::kill(pid_, sig) != 0) return SyscallError("kill", errno);
  return {};
}

void Child::AwaitExit() const {
  if (pid_ <= 0 || waited_) return;
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

[[nodiscard]] std::expected<ExitStatus, Error> Child::Wait() {
  if (pid_ <= 0 || waited_) return std::unexpected(Error::New("wait: process already waited for"));
  int status;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno == EINTR) continue;
    // ECHILD: the child is gone already (reaped for us under an ignored SIGCHLD), and its id
    // may name another process by now.
    if (errno == ECHILD) waited_ = true;
    return std::unexpected(SyscallError("wait", errno));
  }
  waited_ = true;
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.exited = true;
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signaled = true;
    out.signal = WTERMSIG(status);
  }
  return out;
}

}  // namespace base

/*
 * Starts children by resolving the program with LookPath and handing argv, environment and stream
 * descriptors to Spawn. A Child owns one process id. Signal and AwaitExit leave the child
 * unreaped, while Wait reaps it and sets waited_. The destructor and move assignment kill and reap
 * a child that was never waited for. ExitStatus and ExitError turn a wait result into a shell code
 * or error text.
 */
#include "base/process/process.h"

#include <fcntl.h>
#include <signal.h>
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
#include "base/process/spawn.h"

// The process's environment array, passed to the child unchanged when options.env is empty.
extern char** environ;

namespace base {
namespace {

std::string SignalName(int sig) {
  std::string name = ::strsignal(sig);
  // strsignal gives a capitalised description; lowering its first letter gives "signal: killed" in
  // ExitError.
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

}  // namespace

void IgnoreSignalForThisProcess(int sig) {
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  // When sigaction fails or sig was already ignored, nothing more is done; only a signal this call
  // newly ignores goes to DefaultSignalInChildren.
  if (::sigaction(sig, &ignore, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
  DefaultSignalInChildren(sig);
}

int ExitStatus::ShellCode() const {
  if (exited) return code;
  // Death by signal 9 gives 128 + 9 = 137; SIGTERM (15) gives 143.
  if (signaled) return 128 + signal;
  // A status with neither flag set, such as a default ExitStatus, gives 255.
  return 255;
}

Error ExitError(const ExitStatus& status) {
  if (status.exited) return status.code == 0 ? Error() : Errorf("exit status %d", status.code);
  if (status.signaled) return Errorf("signal: %s", SignalName(status.signal));
  return Error::New("exit status unknown");
}

[[nodiscard]] std::expected<Child, Error> Child::Start(const ChildOptions& options) {
  // An empty argv has no program name to look up.
  if (options.argv.empty()) return std::unexpected(Error::New("exec: no command"));
  auto program = LookPath(options.argv[0]);
  if (!program) return std::unexpected(program.error());

  SpawnRequest request;
  request.program = program->c_str();
  CStringArray argv(options.argv);
  request.argv = argv.get();
  // This process's own environment goes as it is, without a copy of every entry.
  std::optional<CStringArray> env;
  if (!options.env.empty()) env.emplace(options.env);
  // request holds only pointers: argv and env are locals that live until Spawn below has returned.
  request.envp = env ? env->get() : environ;
  request.fds[0] = options.stdin_fd;
  request.fds[1] = options.stdout_fd;
  request.fds[2] = options.stderr_fd;
  // A descriptor 0 to 2 given as fd3 is refused before anything is spawned.
  if (options.fd3 >= 0 && options.fd3 <= 2) {
    return std::unexpected(Errorf("fork/exec %s: descriptor %d given as 3", *program, options.fd3));
  }
  request.fd3 = options.fd3;
  request.new_process_group = options.new_process_group;
  auto pid = Spawn(request);
  // Spawn's error is an errno value: a file exec rejects gives "fork/exec PATH: exec format
  // error", with no child left behind.
  if (!pid) return std::unexpected(Errorf("fork/exec %s: %w", *program, ErrnoError(pid.error())));
  return Child(*pid);
}

// The moved-from Child gets pid -1, so its destructor's Reap does nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), waited_(std::exchange(other.waited_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process this Child held is killed and reaped before the other's is taken, so none is
    // left unreaped.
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
  // Once reaped, the id may name another process, so no signal is sent.
  if (pid_ <= 0 || waited_) return Error::New("process already finished");
  if (::kill(pid_, sig) != 0) return SyscallError("kill", errno);
  return {};
}

void Child::AwaitExit() const {
  if (pid_ <= 0 || waited_) return;
  siginfo_t info;
  // WNOWAIT leaves the child a zombie, so pid_ still names it and Wait can reap it later.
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
  // Set before decoding, so any later Wait or Signal is refused.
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

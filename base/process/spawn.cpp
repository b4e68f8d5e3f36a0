#include "base/process/spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace base {
namespace {

// Bit sig - 1 is set for each signal that children reset while it has a handler, and for
// each that they start at its default action whatever it is.
std::atomic<uint64_t> g_handled{0};
std::atomic<uint64_t> g_default_in_children{0};

uint64_t bit(int sig) { return uint64_t{1} << (sig - 1); }

// The kernel's own sigaction and signal set, which rt_sigaction and rt_sigprocmask take.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};
constexpr size_t kKernelSigsetSize = sizeof(uint64_t);

// Room for the child's few frames before its exec, a page: each page more of it would be one
// more fault at every start, as the stack-clash probes touch them all.
constexpr size_t kChildStackSize = 4096;

struct ChildArgs {
  const SpawnRequest* request;
  uint64_t handled;
  uint64_t default_signals;
  // What stopped the child before its exec, written by the child into the memory it shares.
  std::atomic<int> error{0};
};

// The child until its exec runs in its parent's memory, on a stack of its own, while the
// parent's thread waits. So it calls the kernel directly: no library code that might wait
// for a lock that another thread of the parent holds, no sanitizer's bookkeeping (which would
// be the parent's), and an exit that runs nothing of the parent's.
#define KOVRIN_CHILD_CODE __attribute__((noinline, no_sanitize("address", "undefined")))

// Gives the child's standard stream fd the descriptor from, or the null device for -1.
KOVRIN_CHILD_CODE long placeStream(int fd, int from) {
  if (from == fd) return syscall(SYS_fcntl, fd, F_SETFD, 0);  // kept open across the exec
  if (from >= 0) return syscall(SYS_dup3, from, fd, 0);
  syscall(SYS_close, fd);
  long opened = syscall(SYS_openat, AT_FDCWD, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  if (opened < 0 || opened == fd) return opened;
  long placed = syscall(SYS_dup3, opened, fd, 0);
  syscall(SYS_close, opened);
  return placed;
}

KOVRIN_CHILD_CODE int childMain(void* arg) {
  auto* args = static_cast<ChildArgs*>(arg);
  const SpawnRequest& request = *args->request;
  // Signals stay blocked, as the parent blocked them, until no handler of the parent's is left.
  long rc = 0;
  const KernelSigaction to_default = {};  // SIG_DFL
  for (int sig = 1; sig <= 64 && rc >= 0; ++sig) {
    const uint64_t sig_bit = uint64_t{1} << (sig - 1);
    bool reset = args->default_signals & sig_bit;
    if (!reset && (args->handled & sig_bit)) {
      KernelSigaction current = {};
      rc = syscall(SYS_rt_sigaction, sig, nullptr, &current, kKernelSigsetSize);
      reset = current.handler != SIG_DFL && current.handler != SIG_IGN;
    }
    if (rc >= 0 && reset) rc = syscall(SYS_rt_sigaction, sig, &to_default, nullptr, kKernelSigsetSize);
  }
  if (rc >= 0 && request.new_process_group) rc = syscall(SYS_setpgid, 0, 0);
  for (int fd = 0; fd < 3 && rc >= 0; ++fd) rc = placeStream(fd, request.fds[fd]);
  if (rc >= 0 && request.fd3 >= 0) {
    rc = request.fd3 == 3 ? syscall(SYS_fcntl, 3, F_SETFD, 0) : syscall(SYS_dup3, request.fd3, 3, 0);
  }
  const uint64_t none = 0;
  if (rc >= 0) rc = syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSigsetSize);
  if (rc >= 0) syscall(SYS_execve, request.program, request.argv, request.envp);
  args->error.store(errno != 0 ? errno : EINVAL);
  syscall(SYS_exit_group, 127);
  return 127;
}
#undef KOVRIN_CHILD_CODE

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void ResetHandlerInChildren(int sig) {
  if (sig >= 1 && sig <= 64) g_handled.fetch_or(bit(sig));
}

void DefaultSignalInChildren(int sig) {
  if (sig >= 1 && sig <= 64) g_default_in_children.fetch_or(bit(sig));
}

[[nodiscard]] std::expected<pid_t, int> Spawn(const SpawnRequest& request) {
  ChildArgs args{&request, g_handled.load(), g_default_in_children.load()};
  // Every signal waits, the C library's own among them, until the child has reset the
  // handlers and gone to its exec: none of this process's handlers may run in the child.
  const uint64_t all = ~uint64_t{0};
  uint64_t previous = 0;
  if (syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &previous, kKernelSigsetSize) != 0) {
    return std::unexpected(errno);
  }
  // The child's stack is in this frame: the thread that owns it waits until the exec.
  alignas(16) unsigned char stack[kChildStackSize];
  pid_t pid = ::clone(childMain, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
  int clone_error = errno;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, kKernelSigsetSize);
  if (pid < 0) return std::unexpected(clone_error);
  if (int error = args.error.load(); error != 0) {
    reap(pid);
    return std::unexpected(error);
  }
  return pid;
}

}  // namespace base

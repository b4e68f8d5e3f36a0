#include "testing/crash_points.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/process/exec.h"
#include "base/unique_fd.h"
#include "testing/child_deadline.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace testing_support {
namespace {

// Every call that can change what another process sees of the program's files: creating,
// writing, syncing, renaming, removing and closing them, locks, and the exit itself.
const std::map<long, const char*>& CountedCalls() {
  static const auto* calls = new std::map<long, const char*>{
#define COUNTED(name) {SYS_##name, #name}
#ifdef SYS_open
      COUNTED(open),     COUNTED(creat),     COUNTED(mkdir),     COUNTED(rename),     COUNTED(unlink),
      COUNTED(rmdir),    COUNTED(link),      COUNTED(symlink),   COUNTED(chmod),      COUNTED(chown),
      COUNTED(lchown),
#endif
      COUNTED(openat),   COUNTED(mkdirat),   COUNTED(write),     COUNTED(writev),     COUNTED(pwrite64),
      COUNTED(pwritev),  COUNTED(pwritev2),  COUNTED(ftruncate), COUNTED(truncate),   COUNTED(fallocate),
      COUNTED(fsync),    COUNTED(fdatasync), COUNTED(renameat),  COUNTED(renameat2),  COUNTED(unlinkat),
      COUNTED(linkat),   COUNTED(symlinkat), COUNTED(fchmod),    COUNTED(fchmodat),   COUNTED(fchown),
      COUNTED(fchownat), COUNTED(flock),     COUNTED(close),     COUNTED(exit_group),
#undef COUNTED
  };
  return *calls;
}

// The calls that name a path, and which of their arguments it is: counting starts with the
// first of them that names one under the directory of the run.
const std::map<long, int>& PathCalls() {
  static const auto* calls = new std::map<long, int>{
#ifdef SYS_open
      {SYS_open, 0},   {SYS_creat, 0},   {SYS_mkdir, 0},      {SYS_stat, 0},  {SYS_lstat, 0},     {SYS_access, 0},
#endif
      {SYS_openat, 1}, {SYS_mkdirat, 1}, {SYS_newfstatat, 1}, {SYS_statx, 1}, {SYS_faccessat, 1},
  };
  return *calls;
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

// A seccomp filter that stops the program for this tracer at the calls above only, so that
// the thousands of other calls a sanitizer's run makes cost no stop.
std::vector<sock_filter> TraceFilter() {
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  std::vector<long> stops;
  for (const auto& [nr, name] : CountedCalls()) stops.push_back(nr);
  for (const auto& [nr, arg] : PathCalls()) stops.push_back(nr);
  for (long nr : stops) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return filter;
}

// Whether the string at address in the tracee's memory begins with prefix.
bool NamesPathUnder(pid_t tid, uint64_t address, const std::string& prefix) {
  std::string text(prefix.size(), '\0');
  size_t got = 0;
  while (got < text.size()) {
    // Read up to the end of the page, so that a short string near unmapped memory is read.
    const uint64_t at = address + got;
    const size_t chunk = std::min<size_t>(text.size() - got, 4096 - at % 4096);
    iovec local{text.data() + got, chunk}, remote{reinterpret_cast<void*>(at), chunk};
    const ssize_t n = ::process_vm_readv(tid, &local, 1, &remote, 1, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return text == prefix;
}

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::abort();
}

// The test's environment for the program, with LeakSanitizer turned off.
std::vector<std::string> TracedEnvironment(std::vector<std::string> extra) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  extra.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                  "detect_leaks=0");
  return ChildEnvironment(extra);
}

base::UniqueFd OpenOrDie(const std::string& path, int flags) {
  base::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
  if (!fd.valid()) Die(path.c_str());
  return fd;
}

// Starts the program stopped before its exec, as a tracee of this thread.
pid_t StartTraced(const std::vector<std::string>& argv, std::vector<std::string> env, int in, int out, int err) {
  const base::CStringArray args(argv), envs(std::move(env));
  std::vector<sock_filter> filter = TraceFilter();
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
    ::raise(SIGSTOP);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(126);
    }
    ::execve(argv[0].c_str(), args.get(), envs.get());
    ::_exit(127);
  }
  int status;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) Die("waitpid for the tracee");
  const long options = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0) Die("PTRACE_SETOPTIONS");
  if (::ptrace(PTRACE_CONT, pid, nullptr, nullptr) != 0) Die("PTRACE_CONT");
  return pid;
}

// Resumes every stop of the tracee and its threads until the process is gone; returns its
// exit code. A tracee that outlives the deadline is killed.
int Trace(pid_t pid, const std::string& start_under, int kill_at, std::vector<std::string>& calls) {
  Watchdog watchdog(pid);
  int exit_code = -1;
  bool counting = false;
  for (;;) {
    // The next event is looked at before it is taken, so that the watchdog stops before the
    // process is reaped.
    siginfo_t next = {};
    if (::waitid(P_ALL, 0, &next, WEXITED | WSTOPPED | __WALL | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      if (errno == ECHILD) return exit_code;
      Die("waitid");
    }
    if (next.si_pid == pid && next.si_code != CLD_TRAPPED && next.si_code != CLD_STOPPED) watchdog.Stop();
    int status;
    pid_t tid;
    while ((tid = ::waitpid(next.si_pid, &status, __WALL)) < 0 && errno == EINTR) {
    }
    if (tid < 0) Die("waitpid");
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == pid) exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      continue;
    }
    int deliver = 0;
    const int stop = WSTOPSIG(status);
    __ptrace_syscall_info info;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8)) &&
        ::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0 && info.op == PTRACE_SYSCALL_INFO_SECCOMP) {
      const long nr = static_cast<long>(info.seccomp.nr);
      if (auto path = PathCalls().find(nr); !counting && path != PathCalls().end()) {
        counting = NamesPathUnder(tid, info.seccomp.args[path->second], start_under);
      }
      auto counted = CountedCalls().find(nr);
      if (counting && counted != CountedCalls().end()) {
        calls.push_back(counted->second);
        // The thread stays stopped at the call's entry until the signal ends it, and a
        // fatal signal pending at that stop skips the call.
        if (static_cast<int>(calls.size()) == kill_at) ::kill(pid, SIGKILL);
      }
    } else if (stop != SIGTRAP && stop != SIGSTOP) {
      deliver = stop;  // a signal for the program; trace events and new threads' stops are not
    }
    ::ptrace(PTRACE_CONT, tid, nullptr, deliver);  // fails only for a thread that is gone
  }
}

}  // namespace

TracedRun RunKilledAt(int kill_at, const std::string& start_under, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env, const std::string& input) {
  TempDir dir;
  WriteFileOrDie(dir.Join("in"), input);
  pid_t pid;
  {
    // Only the program keeps the streams open.
    base::UniqueFd in = OpenOrDie(dir.Join("in"), O_RDONLY);
    base::UniqueFd out = OpenOrDie(dir.Join("out"), O_WRONLY | O_CREAT | O_TRUNC);
    base::UniqueFd err = OpenOrDie(dir.Join("err"), O_WRONLY | O_CREAT | O_TRUNC);
    pid = StartTraced(argv, TracedEnvironment(env), in.get(), out.get(), err.get());
  }
  TracedRun run;
  run.result.exit_code = Trace(pid, start_under, kill_at, run.calls);
  run.result.out = ReadFileOrDie(dir.Join("out"));
  run.result.err = ReadFileOrDie(dir.Join("err"));
  return run;
}

}  // namespace testing_support

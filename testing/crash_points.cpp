#include "testing/crash_points.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "testing/temp_dir.h"

extern char** environ;

namespace testing_support {
namespace {

// Every call that can change what another process sees of the program's files: creating,
// writing, syncing, renaming, removing and closing them, locks, and the exit itself.
const std::map<long, const char*>& CountedCalls() {
  static const auto* calls = new std::map<long, const char*>{
#define COUNTED(name) {SYS_##name, #name}
#ifdef SYS_open
      COUNTED(open),   COUNTED(creat),  COUNTED(mkdir),  COUNTED(rename), COUNTED(unlink),
      COUNTED(rmdir),  COUNTED(link),   COUNTED(symlink), COUNTED(chmod), COUNTED(chown),
      COUNTED(lchown),
#endif
      COUNTED(openat),     COUNTED(mkdirat),   COUNTED(write),     COUNTED(writev),    COUNTED(pwrite64),
      COUNTED(pwritev),    COUNTED(pwritev2),  COUNTED(ftruncate), COUNTED(truncate),  COUNTED(fallocate),
      COUNTED(fsync),      COUNTED(fdatasync), COUNTED(renameat),  COUNTED(renameat2), COUNTED(unlinkat),
      COUNTED(linkat),     COUNTED(symlinkat), COUNTED(fchmod),    COUNTED(fchmodat),  COUNTED(fchown),
      COUNTED(fchownat),   COUNTED(flock),     COUNTED(close),     COUNTED(exit_group),
#undef COUNTED
  };
  return *calls;
}

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::abort();
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=";
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.starts_with(asan)) {
      asan = entry + ":";
    } else {
      env.push_back(std::move(entry));
    }
  }
  env.push_back(asan + "detect_leaks=0");
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int OpenOrDie(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) Die(path.c_str());
  return fd;
}

// Starts the program stopped before its exec, as a tracee of this thread.
pid_t StartTraced(std::vector<std::string> argv, std::vector<std::string> env, int in, int out, int err) {
  std::vector<char*> args = Pointers(argv), envs = Pointers(env);
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
    ::raise(SIGSTOP);
    ::execve(args[0], args.data(), envs.data());
    ::_exit(127);
  }
  int status;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) Die("waitpid for the tracee");
  const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0) Die("PTRACE_SETOPTIONS");
  if (::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) Die("PTRACE_SYSCALL");
  return pid;
}

// Resumes every stop of the tracee and its threads until the process is gone; returns its
// exit code.
int Trace(pid_t pid, int kill_at, std::vector<std::string>& calls) {
  int exit_code = -1;
  for (;;) {
    int status;
    const pid_t tid = ::waitpid(-1, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      if (errno == ECHILD) return exit_code;
      Die("waitpid");
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == pid) exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      continue;
    }
    int deliver = 0;
    const int stop = WSTOPSIG(status);
    if (stop == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info;
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        auto counted = CountedCalls().find(static_cast<long>(info.entry.nr));
        if (counted != CountedCalls().end()) {
          calls.push_back(counted->second);
          // The thread stays stopped at the call's entry until the signal ends it, and a
          // fatal signal pending at that stop skips the call.
          if (static_cast<int>(calls.size()) == kill_at) ::kill(pid, SIGKILL);
        }
      }
    } else if (stop != SIGTRAP && stop != SIGSTOP) {
      deliver = stop;  // a signal for the program; trace events and new threads' stops are not
    }
    ::ptrace(PTRACE_SYSCALL, tid, nullptr, deliver);  // fails only for a thread that is gone
  }
}

}  // namespace

TracedRun RunKilledAt(int kill_at, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& input) {
  TempDir dir;
  WriteFileOrDie(dir.Join("in"), input);
  const int in = OpenOrDie(dir.Join("in"), O_RDONLY);
  const int out = OpenOrDie(dir.Join("out"), O_WRONLY | O_CREAT | O_TRUNC);
  const int err = OpenOrDie(dir.Join("err"), O_WRONLY | O_CREAT | O_TRUNC);
  const pid_t pid = StartTraced(argv, ChildEnvironment(env), in, out, err);
  ::close(in);
  ::close(out);
  ::close(err);
  TracedRun run;
  run.result.exit_code = Trace(pid, kill_at, run.calls);
  run.result.out = ReadFileOrDie(dir.Join("out"));
  run.result.err = ReadFileOrDie(dir.Join("err"));
  return run;
}

}  // namespace testing_support

/*
 * Starts child processes with posix_spawn, giving them this process's environment with overrides,
 * and reaps them. RunProcess connects all three standard streams to pipes. A single poll loop
 * feeds the input and drains both outputs, so neither side blocks on a full pipe, and the child is
 * reaped only after both outputs end. Failure to spawn or to create pipes aborts the test binary.
 */
#include "testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace testing_support {
namespace {

// This process's environment with extra's entries in place of those of the same name: a
// child reads the first of two entries of one name, so an inherited one would win.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  // A name is the text before the first '='; an entry without '=' is its own name.
  auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || name(x) == name(*e);
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const posix_spawn_file_actions_t* actions) {
  // Copies are needed because Pointers takes non-const strings. The temporary pointer vectors live
  // until the end of the posix_spawn call's full expression.
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = Environment(env);
  pid_t pid;
  int rc = ::posix_spawn(&pid, args[0].c_str(), actions, nullptr, Pointers(args).data(), Pointers(envs).data());
  // posix_spawn returns its error number rather than setting errno, so it is copied into errno for
  // perror.
  if (rc != 0) {
    errno = rc;
    std::perror(("spawn " + args[0]).c_str());
    std::abort();
  }
  return pid;
}

}  // namespace

// The result ends with nullptr as exec expects, and stays valid only while strings is alive and
// unchanged.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

pid_t StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return Spawn(argv, env, nullptr);
}

// Retries on EINTR; returns the exit code, or 128 plus the signal number (SIGKILL gives 137), or
// -1.
int WaitProcess(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that exits before reading all its input
  int in[2], out[2], err[2];
  // With O_CLOEXEC the child keeps only the dup2 copies. Once the parent closes its copies of the
  // child's ends, end of stream on out and err means the child closed them.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = Spawn(argv, env, &actions);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  ProcessResult result;
  size_t written = 0;
  int in_fd = in[1];
  // With no input, stdin is closed at once so the child reads end of stream.
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  std::string* sinks[] = {&result.out, &result.err};
  int fds[] = {out[0], err[0]};
  int open_outputs = 2;
  while (open_outputs > 0 || in_fd >= 0) {
    // Descriptors set to -1 are ignored by poll, so finished streams drop out of the loop.
    pollfd polls[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (::poll(polls, 3, -1) < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || polls[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i], buf, sizeof buf);
      // End of stream or a real error ends that output; an interrupted read is retried on the next
      // poll.
      if (n > 0) {
        sinks[i]->append(buf, n);
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i]);
        fds[i] = -1;
        --open_outputs;
      }
    }
    if (in_fd >= 0 && polls[2].revents != 0) {
      ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += n;
      // Input stops on a write error (with SIGPIPE ignored, a child that stopped reading gives
      // EPIPE) or once all input is written; closing it gives the child end of stream.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  result.exit_code = WaitProcess(pid);
  return result;
}

}  // namespace testing_support

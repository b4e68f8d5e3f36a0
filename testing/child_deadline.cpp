/*
 * Bounds the waits of tests on child processes: a child that outlasts its deadline is killed with
 * SIGKILL and reported as a test failure that names its command line. Watchdog keeps a thread
 * asleep until the deadline or Stop. The waits use WNOWAIT, so a later Wait still reaps the child
 * and gets its status.
 */
#include "testing/child_deadline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/io.h"
#include "base/unique_fd.h"

namespace testing_support {
namespace {

// "process 1234 (sh -c cat)": its command line, while it has one.
std::string Describe(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string cmdline(std::istreambuf_iterator<char>(in), {});
  while (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  std::string text = "process " + std::to_string(pid);
  return cmdline.empty() ? text : text + " (" + cmdline + ")";
}

// Whether the child has ended, leaving it to be reaped.
bool Exited(pid_t pid) {
  siginfo_t info = {};
  // With WNOHANG, waitid also returns 0 while the child still runs, leaving si_pid at 0; hence the
  // pid check.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

std::chrono::steady_clock::time_point ChildDeadline(std::chrono::seconds limit) {
  return std::chrono::steady_clock::now() + limit;
}

Watchdog::Watchdog(pid_t pid, std::chrono::seconds limit) : pid_(pid), limit_(limit), thread_([this] { Watch(); }) {}

void Watchdog::Watch() {
  const auto deadline = ChildDeadline(limit_);
  std::unique_lock lock(mutex_);
  // This is true only when Stop set stopped_ before the deadline. Otherwise the child is described
  // before the kill, while it still has a command line.
  if (stopping_.wait_until(lock, deadline, [this] { return stopped_; })) return;
  killed_ = Describe(pid_);
  ::kill(pid_, SIGKILL);
}

void Watchdog::Stop() {
  {
    std::lock_guard lock(mutex_);
    // stopped_ is set under the mutex so that Watch cannot check the predicate and then sleep past
    // the notification.
    stopped_ = true;
  }
  stopping_.notify_one();
  if (!thread_.joinable()) return;
  thread_.join();
  // killed_ is read only after the join, once the thread can no longer write it.
  if (!killed_.empty()) {
    ADD_FAILURE() << "waited " << limit_.count() << " s for " << killed_ << " to end: killed it";
  }
}

void AwaitExit(pid_t pid, std::chrono::seconds limit) {
  Watchdog watchdog(pid, limit);
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

[[nodiscard]] std::expected<base::ExitStatus, base::Error> WaitChild(base::Child& child) {
  AwaitExit(child.pid());
  return child.Wait();
}

void AwaitOrExit(pid_t pid, const std::function<bool()>& done) {
  const auto deadline = ChildDeadline();
  // done is checked before Exited on each one-millisecond poll, so a child that reaches the state
  // and then ends still passes.
  while (!done() && !Exited(pid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "waited " << kChildDeadline.count() << " s for " << Describe(pid)
                    << " to reach the state the test waits for, or to end: killed it";
      ::kill(pid, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CaptureChild(pid_t pid, base::CaptureInput input, std::span<base::CaptureOutput> outputs,
                  std::chrono::seconds limit) {
  const base::Error err = base::Capture(std::move(input), outputs, ChildDeadline(limit));
  if (base::Is(err, base::ErrCaptureDeadline)) {
    ADD_FAILURE() << "waited " << limit.count() << " s for the output of " << Describe(pid) << " to end: killed it";
    ::kill(pid, SIGKILL);
  } else if (!err.ok()) {
    ADD_FAILURE() << "reading the output of " << Describe(pid) << ": " << err.Text();
  }
}

std::string ReadOutput(pid_t pid, int fd) {
  base::StringWriter bytes;
  // Capture gets its own close-on-exec duplicate of fd, so UniqueFd closes only the duplicate and
  // the caller's fd stays open.
  base::CaptureOutput output[] = {{base::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), &bytes}};
  if (!output[0].fd.valid()) {
    ADD_FAILURE() << "dup of the output pipe of " << Describe(pid) << ": " << std::strerror(errno);
    return "";
  }
  CaptureChild(pid, {}, output);
  return bytes.bytes();
}

}  // namespace testing_support

// Waiting for a child process with a deadline of its own: a child that never ends, or never
// closes its output, fails its test with a message that says what was waited for, instead of
// hanging the run until ctest's global timeout. Each helper kills the child at the deadline
// and adds a test failure; the test goes on, so that its own checks show the rest.
//
// Every pid given must be a child of this process that has not been reaped: a child is only
// ever signalled before it is reaped, so a signal never reaches a process that took its id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "base/process/capture.h"
#include "base/process/process.h"

namespace testing_support {

// How long a child may take: generous, so that a busy host never reaches it, and only a
// child that hangs does. A test that runs a long job (a package installed) gives it more.
inline constexpr std::chrono::seconds kChildDeadline{60};

// limit from now, for base::Capture.
std::chrono::steady_clock::time_point ChildDeadline(std::chrono::seconds limit = kChildDeadline);

// Kills the child when it outlives limit from the construction.
class Watchdog {
 public:
  explicit Watchdog(pid_t pid, std::chrono::seconds limit = kChildDeadline);
  ~Watchdog() { Stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Stops watching; call it before the child is reaped. When the deadline came first, the
  // child has been killed and the test fails with a message that names it.
  void Stop();

 private:
  void Watch();

  const pid_t pid_;
  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::string killed_;  // the child, as the failure names it, once killed
  std::thread thread_;
};

// Blocks until the child has ended and leaves it to be reaped.
void AwaitExit(pid_t pid, std::chrono::seconds limit = kChildDeadline);

// Waits for a child started as base::Child (Child::Wait with the deadline).
[[nodiscard]] std::expected<base::ExitStatus, base::Error> WaitChild(base::Child& child);

// Polls until done() holds or the child has ended; neither by the deadline kills the child.
void AwaitOrExit(pid_t pid, const std::function<bool()>& done);

// base::Capture with the deadline, for the pipes of the child pid.
void CaptureChild(pid_t pid, base::CaptureInput input, std::span<base::CaptureOutput> outputs,
                  std::chrono::seconds limit = kChildDeadline);

// Reads fd, this side of one of the child's output pipes, to its end. The caller keeps fd.
std::string ReadOutput(pid_t pid, int fd);

}  // namespace testing_support

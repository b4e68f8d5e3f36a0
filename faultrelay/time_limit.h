// A time limit on a running command: when it passes, SIGTERM to the command's process group,
// and SIGKILL after a grace if the group is still there.
//
// The timer is the process's own (ITIMER_REAL) and its SIGALRM handler sends the signals, so
// the limit holds whatever the reporter is waiting for meanwhile (a full output pipe, the
// child's end) and needs no thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "base/error.h"

namespace faultrelay {

struct TimeLimitOptions {
  std::chrono::nanoseconds timeout{0};                             // > 0
  std::chrono::nanoseconds kill_after = std::chrono::seconds(10);  // 0: SIGKILL with the SIGTERM
  std::string text;  // the timeout as the caller wrote it ("90s"), for messages
};

// From Start until Stop the limit is in force on the process group. Only one can exist in a
// process at a time.
class TimeLimit {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<TimeLimit>, base::Error> Start(pid_t group,
                                                                                    const TimeLimitOptions& options);
  ~TimeLimit() { Stop(); }
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

  // Returns once no signal can reach the group any more: call it before the group's leader
  // is reaped, when its id might soon name another group. SIGALRM has its previous
  // disposition back. Stopping twice is harmless.
  void Stop();
  // Whether the limit passed (and SIGTERM was sent) before Stop.
  bool Passed() const;

 private:
  TimeLimit() = default;
  bool stopped_ = false;
  bool passed_ = false;
};

}  // namespace faultrelay

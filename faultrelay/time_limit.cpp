#include "faultrelay/time_limit.h"

#include <sched.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>

#include "base/fs/filesystem.h"

namespace faultrelay {
namespace {

// The handler's whole world: lock-free atomics, as a signal handler may touch nothing else.
std::atomic<pid_t> g_group{0};
std::atomic<int> g_expiries{0};
std::atomic<bool> g_kill_at_once{false};
std::atomic<int> g_handlers_running{0};
std::atomic<bool> g_active{false};
struct sigaction g_saved;

void onAlarm(int) {
  int saved_errno = errno;
  g_handlers_running.fetch_add(1);
  if (pid_t group = g_group.load(); group > 0) {
    // The first expiry is the limit, every later one the end of the grace.
    const bool first = g_expiries.fetch_add(1) == 0;
    if (first) ::kill(-group, SIGTERM);
    if (!first || g_kill_at_once.load()) ::kill(-group, SIGKILL);
  }
  g_handlers_running.fetch_sub(1);
  errno = saved_errno;
}

timeval toTimeval(std::chrono::nanoseconds d) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  if (us == 0 && d.count() > 0) us = 1;  // a zero value would disarm the timer
  return {static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

}  // namespace

[[nodiscard]] std::expected<std::unique_ptr<TimeLimit>, base::Error> TimeLimit::Start(pid_t group,
                                                                                      const TimeLimitOptions& options) {
  if (g_active.exchange(true)) return std::unexpected(base::Error::New("a time limit is already set"));
  g_group.store(group);
  g_expiries.store(0);
  g_kill_at_once.store(options.kill_after.count() <= 0);
  struct sigaction action = {};
  action.sa_handler = onAlarm;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGALRM, &action, &g_saved) != 0) {
    g_active.store(false);
    return std::unexpected(base::SyscallError("sigaction", errno));
  }
  std::unique_ptr<TimeLimit> limit(new TimeLimit());
  itimerval timer = {};
  timer.it_value = toTimeval(options.timeout);
  if (options.kill_after.count() > 0) timer.it_interval = toTimeval(options.kill_after);
  if (::setitimer(ITIMER_REAL, &timer, nullptr) != 0) {
    base::Error err = base::SyscallError("setitimer", errno);
    limit->Stop();
    return std::unexpected(err);
  }
  return limit;
}

void TimeLimit::Stop() {
  if (stopped_) return;
  stopped_ = true;
  itimerval off = {};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  g_group.store(0);
  while (g_handlers_running.load() != 0) ::sched_yield();
  passed_ = g_expiries.load() > 0;
  // Ignoring SIGALRM drops one that is still pending, which the previous disposition (the
  // default ends the process) must never see.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGALRM, &ignore, nullptr);
  ::sigaction(SIGALRM, &g_saved, nullptr);
  g_active.store(false);
}

bool TimeLimit::Passed() const { return stopped_ ? passed_ : g_expiries.load() > 0; }

}  // namespace faultrelay

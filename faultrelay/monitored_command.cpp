#include "faultrelay/monitored_command.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>

#include "sentry/event.h"

namespace faultrelay {
namespace {

// Starts a thread with every signal blocked, so that the handlers that forward signals and
// keep the time limit run on the caller's thread alone, as they expect.
std::optional<std::thread> startQuietThread(std::function<void()> work) {
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  std::optional<std::thread> thread;
  try {
    thread.emplace(std::move(work));
  } catch (const std::system_error&) {
    // No thread to be had (a limit on processes, or on memory): the caller goes without.
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

}  // namespace

sentry::CheckIn MonitoredCommand::checkIn(const std::string& id, const char* status) const {
  return {
      .check_in_id = id, .monitor_slug = slug_, .status = status, .duration = std::nullopt, .monitor_config = config_};
}

ExecResult MonitoredCommand::Execute(base::Writer& stdoutWriter, base::Writer& stderrWriter) {
  auto id = sentry::NewEventId();
  if (!id) return command_.Execute(stdoutWriter, stderrWriter);
  std::optional<std::thread> starting = startQuietThread([this, start = checkIn(*id, "in_progress")] { send_(start); });
  ExecResult result = command_.Execute(stdoutWriter, stderrWriter);
  if (starting) starting->join();
  sentry::CheckIn end = checkIn(*id, result.err.ok() ? "ok" : "error");
  end.duration = std::chrono::duration<double>(result.duration).count();
  send_(end);
  return result;
}

}  // namespace faultrelay

// A cancellation context: the life of one operation, which ends when its deadline passes or
// when it is cancelled, whichever comes first. Commands started under a context are killed
// when it ends (see collect_output.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "base/error.h"

namespace utils {

extern const base::Error ErrCanceled;          // "context canceled"
extern const base::Error ErrDeadlineExceeded;  // "context deadline exceeded"

// Safe to use from several threads.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context without a deadline: it ends only when cancelled.
  Context() = default;
  explicit Context(Clock::time_point deadline) : deadline_(deadline) {}
  // A context whose deadline is timeout from now.
  static Context WithTimeout(Clock::duration timeout) { return Context(Clock::now() + timeout); }

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Ends the context; the owner calls it when the operation is done, to release what waits
  // on it. Later calls do nothing.
  void Cancel();
  // Success while the context is live; otherwise ErrCanceled or ErrDeadlineExceeded, after
  // what ended it first.
  base::Error Err() const;
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  // Runs fn once when Cancel is called (at once when the context is already cancelled) and
  // returns a handle for StopOnCancel. The passing of the deadline runs nothing: whoever
  // waits also waits for Deadline(). fn runs on the cancelling thread under the context's
  // lock, so it must be short and must not call the context.
  uint64_t OnCancel(std::function<void()> fn);
  // Once this returns, the fn registered under id is not running and will not run.
  void StopOnCancel(uint64_t id);

 private:
  const std::optional<Clock::time_point> deadline_;
  mutable std::mutex mu_;
  std::optional<Clock::time_point> cancelled_at_;
  uint64_t next_id_ = 0;
  std::map<uint64_t, std::function<void()>> on_cancel_;
};

}  // namespace utils

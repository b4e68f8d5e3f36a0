/*
 * Implements Context with one mutex guarding the cancel time and the callback map. Cancel records
 * the time only once, then runs and drops the callbacks under the lock. Err compares the cancel
 * time with the deadline to name whichever came first.
 */
#include "utils/context.h"

namespace utils {

const base::Error ErrCanceled = base::Error::New("context canceled");
const base::Error ErrDeadlineExceeded = base::Error::New("context deadline exceeded");

void Context::Cancel() {
  std::lock_guard lock(mu_);
  if (cancelled_at_) return;
  cancelled_at_ = Clock::now();
  for (auto& [id, fn] : on_cancel_) fn();
  on_cancel_.clear();
}

base::Error Context::Err() const {
  std::lock_guard lock(mu_);
  // A Cancel made after the deadline stamps a later time, so Err keeps reporting the deadline.
  if (cancelled_at_ && (!deadline_ || *cancelled_at_ < *deadline_)) return ErrCanceled;
  if (deadline_ && Clock::now() >= *deadline_) return ErrDeadlineExceeded;
  return {};
}

uint64_t Context::OnCancel(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  uint64_t id = next_id_++;
  if (cancelled_at_) {
    fn();
  } else {
    on_cancel_.emplace(id, std::move(fn));
  }
  return id;
}

void Context::StopOnCancel(uint64_t id) {
  std::lock_guard lock(mu_);
  on_cancel_.erase(id);
}

}  // namespace utils

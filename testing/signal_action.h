// Gives a signal a disposition for one scope and puts the previous one back at its end, also
// when an assertion leaves the test early.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include "base/process/spawn.h"

namespace testing_support {

class ScopedSignalAction {
 public:
  // handler is SIG_IGN, SIG_DFL or a function; flags are sigaction's (no SA_RESTART by
  // default, so that the signal cuts a blocking call short with EINTR).
  ScopedSignalAction(int sig, void (*handler)(int), int flags = 0) : sig_(sig) {
    // A handler of the test's must not run in a child it starts, before the child's exec.
    if (handler != SIG_IGN && handler != SIG_DFL) base::ResetHandlerInChildren(sig);
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    EXPECT_EQ(::sigaction(sig, &action, &saved_), 0) << "sigaction " << sig;
  }
  ~ScopedSignalAction() { ::sigaction(sig_, &saved_, nullptr); }
  ScopedSignalAction(const ScopedSignalAction&) = delete;
  ScopedSignalAction& operator=(const ScopedSignalAction&) = delete;

 private:
  int sig_;
  struct sigaction saved_ = {};
};

}  // namespace testing_support

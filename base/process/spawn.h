// Starting a program in a child that runs in this process's memory until its exec, as vfork
// does, and that resets only the signals this process took over (see Child::Start).
#pragma once

#include <sys/types.h>

#include <expected>

namespace base {

// Says that this process has, or is about to have, a handler for sig. From now on, each child
// resets sig to its default action before anything else, while sig has a handler here: an
// ignored or default disposition passes on as it is. Any thread, at any time.
void ResetHandlerInChildren(int sig);

// From now on, children start with sig at its default action whatever its disposition is here:
// for a signal that this process ignores for itself alone. Any thread, at any time.
void DefaultSignalInChildren(int sig);

struct SpawnRequest {
  const char* program;  // run as it stands, not searched for
  char* const* argv;
  char* const* envp;
  // The descriptor each standard stream of the child gets (dup'ed into place, in the order
  // 0, 1, 2), or -1 for the null device.
  int fds[3] = {-1, -1, -1};
  // A descriptor above 2 that the child gets as its descriptor 3 (dup'ed into place after the
  // standard streams), or -1.
  int fd3 = -1;
  bool new_process_group = false;
};

// Starts the program with an empty signal mask. Returns the child's id, or the errno value
// that stopped it, in this process or in the child before its exec (the child is reaped then).
[[nodiscard]] std::expected<pid_t, int> Spawn(const SpawnRequest& request);

}  // namespace base

/*
 * Issues ioprio_set and ioprio_get through syscall(2), turning a -1 answer into the errno error.
 */
#include "calmexec/ionice/syscall.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs/filesystem.h"

namespace ionice {

base::Error SetIOPriority(int which, int who, int priority) {
  if (::syscall(SYS_ioprio_set, which, who, priority) != 0) return base::ErrnoError(errno);
  return {};
}

[[nodiscard]] std::expected<int, base::Error> GetIOPriority(int which, int who) {
  long prio = ::syscall(SYS_ioprio_get, which, who);
  // A failed call answers -1 and sets errno; valid priorities are never negative.
  if (prio < 0) return std::unexpected(base::ErrnoError(errno));
  return static_cast<int>(prio);
}

}  // namespace ionice

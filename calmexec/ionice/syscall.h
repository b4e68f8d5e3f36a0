// The I/O-priority system calls, issued directly: the C library has no wrappers for them.
#pragma once

#include <expected>

#include "base/error.h"

namespace ionice {

// ioprio_set(which, who, priority) with the values unchanged; the failure is the system's
// error ("permission denied", "invalid argument").
base::Error SetIOPriority(int which, int who, int priority);

// ioprio_get(which, who): the priority, encoded as ValueToPrio makes it.
[[nodiscard]] std::expected<int, base::Error> GetIOPriority(int which, int who);

}  // namespace ionice

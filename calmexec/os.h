// The runner's own reading of the OS release, which the kernel-container backend decides on.
#pragma once

#include <optional>

#include "utils/os.h"

namespace calmexec {

// The runner's table, unset until runnerOsRelease first needs it; tests set it.
extern std::optional<utils::OsReleaseTable> osRelease;

// osRelease, filled by readOsRelease at the first call: only a host that offers the kernel
// containers asks, so the others never read the file a second time after the start-up.
const utils::OsReleaseTable& runnerOsRelease();

// Reads /etc/os-release through fileSystem, or when it cannot be opened takes the ID (only)
// from /etc/system-release ("Orvane release 8.9" gives orvane). Prints nothing; a missing
// file just leaves the table empty.
utils::OsReleaseTable readOsRelease();

}  // namespace calmexec

// The runner's own reading of the OS release, which the kernel-container backend decides on.
#pragma once

#include "utils/os.h"

namespace calmexec {

// Filled at start by readOsRelease, read-only afterwards.
extern utils::OsReleaseTable osRelease;

// Reads /etc/os-release through fileSystem, or when it cannot be opened takes the ID (only)
// from /etc/system-release ("Orvane release 8.9" gives orvane). Prints nothing; a missing
// file just leaves the table empty.
utils::OsReleaseTable readOsRelease();

}  // namespace calmexec

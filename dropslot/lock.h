// The directory lock that serialises every gateway run: an exclusive flock on ".lock".
#pragma once

#include "base/error.h"
#include "base/fs/filesystem.h"

namespace dropslot {

inline constexpr char kLockFileName[] = ".lock";

// Blocks, without limit, until this process holds the exclusive lock on the file. Fails for a
// file that has no operating-system descriptor (an in-memory filesystem).
base::Error acquireLock(base::File& file);
base::Error releaseLock(base::File& file);

}  // namespace dropslot

/*
 * Takes the directory lock, waiting until it is granted, and releases it through base's file
 * locking.
 */
#include "dropslot/lock.h"

#include "base/fs/file_lock.h"

namespace dropslot {

base::Error acquireLock(base::File& file) { return base::LockFile(file, base::LockWait::kBlock); }

base::Error releaseLock(base::File& file) { return base::UnlockFile(file); }

}  // namespace dropslot

// An exclusive flock on an open file of a FileSystem: the one way the programs lock a file.
// The lock belongs to the open file, so closing the file releases it too.
#pragma once

#include "base/error.h"
#include "base/fs/filesystem.h"

namespace base {

enum class LockWait {
  kBlock,  // wait, without limit, until the lock is free
  kTry,    // fail with ErrLockHeld at once when another open file holds it
};

// "lock held by another process": what a kTry lock finds when the file is locked elsewhere.
extern const Error ErrLockHeld;

// Takes the exclusive lock on file. A signal does not cut the wait short. Fails for a file
// without an operating-system descriptor (an in-memory one): "cannot acquire file lock on
// PATH: not a real operating-system file"; else with "flock PATH: ..." (ErrLockHeld for kTry).
Error LockFile(File& file, LockWait wait);
// Releases the lock; fails as LockFile does ("cannot release file lock on PATH: ...").
Error UnlockFile(File& file);

}  // namespace base

/*
 * Implements LockFile and UnlockFile with flock(2) through one helper, which refuses a file
 * without a descriptor, retries when a signal interrupts the call and turns EWOULDBLOCK from a
 * non-blocking request into ErrLockHeld.
 */
#include "base/fs/file_lock.h"

#include <sys/file.h>

#include <cerrno>

#include "base/format.h"

namespace base {

const Error ErrLockHeld = Error::New("lock held by another process");

namespace {

Error Flock(File& file, int operation, const char* verb) {
  if (file.Fd() < 0) {
    return Errorf("cannot %s file lock on %s: not a real operating-system file", verb, file.Path());
  }
  // The retry on EINTR keeps a signal from ending a blocking wait early; any other errno ends the
  // loop with a PathError.
  while (::flock(file.Fd(), operation) != 0) {
    if (errno == EWOULDBLOCK && (operation & LOCK_NB)) {
      return Errorf("flock %s: %w", file.Path(), ErrLockHeld);
    }
    if (errno != EINTR) return PathError("flock", file.Path(), errno);
  }
  return {};
}

}  // namespace

Error LockFile(File& file, LockWait wait) {
  return Flock(file, wait == LockWait::kTry ? LOCK_EX | LOCK_NB : LOCK_EX, "acquire");
}

Error UnlockFile(File& file) { return Flock(file, LOCK_UN, "release"); }

}  // namespace base

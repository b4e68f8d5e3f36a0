#include "dropslot/lock.h"

#include <sys/file.h>

#include <cerrno>

#include "base/format.h"

namespace dropslot {
namespace {

base::Error Flock(base::File& file, int operation, const char* verb) {
  if (file.Fd() < 0) {
    return base::Errorf("cannot %s file lock on %s: not a real operating-system file", verb, file.Path());
  }
  while (::flock(file.Fd(), operation) != 0) {
    if (errno != EINTR) return base::PathError("flock", file.Path(), errno);
  }
  return {};
}

}  // namespace

base::Error acquireLock(base::File& file) { return Flock(file, LOCK_EX, "acquire"); }

base::Error releaseLock(base::File& file) { return Flock(file, LOCK_UN, "release"); }

}  // namespace dropslot

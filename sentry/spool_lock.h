// One run at a time resends a spool: an exclusive flock on DIR/.lock, held while the object
// lives. A run that finds it held leaves the spool to the run that holds it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/fs/filesystem.h"

namespace sentry {

class SpoolLock {
 public:
  // Takes the lock without waiting; nothing when another run holds it or the lock file cannot
  // be made (a spool that cannot be written is not resent either).
  static std::optional<SpoolLock> TryTake(base::FileSystem& fs, const std::string& dir);
  SpoolLock(SpoolLock&&) = default;

 private:
  explicit SpoolLock(std::unique_ptr<base::File> file) : file_(std::move(file)) {}
  std::unique_ptr<base::File> file_;  // closing it releases the lock
};

}  // namespace sentry

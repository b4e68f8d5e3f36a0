#include "sentry/spool_lock.h"

#include "base/fs/file_lock.h"

namespace sentry {

std::optional<SpoolLock> SpoolLock::TryTake(base::FileSystem& fs, const std::string& dir) {
  // Something planted under the name (a link, a FIFO) is neither followed nor waited on.
  auto file = fs.OpenFile(dir + "/.lock", base::kReadWrite | base::kCreate | base::kRegularOnly, 0600);
  if (!file || base::LockFile(**file, base::LockWait::kTry)) return std::nullopt;
  return SpoolLock(std::move(*file));
}

}  // namespace sentry

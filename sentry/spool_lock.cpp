#include "sentry/spool_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace sentry {

std::optional<SpoolLock> SpoolLock::TryTake(const std::string& dir) {
  std::string path = dir + "/.lock";
  // Something planted under the name (a link, a FIFO) is neither followed nor waited on.
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (fd.get() < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return SpoolLock(std::move(fd));
}

}  // namespace sentry

/*
 * Creates a pipe with both ends close-on-exec from the moment they exist, each wrapped to close
 * itself when destroyed.
 */
#include "base/process/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs/filesystem.h"

namespace base {

[[nodiscard]] std::expected<Pipe, Error> NewPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SyscallError("pipe", errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace base

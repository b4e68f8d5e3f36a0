#include "faultrelay/same_open_file.h"

#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace faultrelay {
namespace {

// The offset of fd, or -1 for a file that has none (ESPIPE); -2 when it cannot be learned.
off_t offsetOf(int fd) {
  off_t offset = ::lseek(fd, 0, SEEK_CUR);
  if (offset >= 0) return offset;
  return errno == ESPIPE ? -1 : -2;
}

}  // namespace

bool SameOpenFile(int a, int b) {
  if (a < 0 || b < 0) return false;
  if (a == b) return true;
  const pid_t self = ::getpid();
  long order = ::syscall(SYS_kcmp, self, self, KCMP_FILE, a, b);
  if (order >= 0) return order == 0;
  return SameOpenFileByStatus(a, b);
}

bool SameOpenFileByStatus(int a, int b) {
  if (a < 0 || b < 0) return false;
  struct stat sa, sb;
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  if (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino) return false;
  int flags_a = ::fcntl(a, F_GETFL), flags_b = ::fcntl(b, F_GETFL);
  if (flags_a < 0 || flags_a != flags_b) return false;
  off_t offset_a = offsetOf(a), offset_b = offsetOf(b);
  return offset_a != -2 && offset_a == offset_b;
}

}  // namespace faultrelay

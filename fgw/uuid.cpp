#include "fgw/uuid.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/filesystem.h"
#include "base/format.h"

namespace fgw {
namespace {

constexpr char kRandomDevice[] = "/dev/urandom";
// getrandom returns at most 256 bytes whole once the pool is ready; the bound only keeps a
// system that keeps interrupting it from holding the run for ever.
constexpr int kMaxInterruptions = 100;

// Fills buf from getrandom. Returns 0, or the errno that says the call is not to be had
// (ENOSYS before Linux 3.17, or whatever a seccomp filter answers).
int FillFromGetrandom(unsigned char* buf, size_t n) {
  size_t filled = 0;
  for (int interrupted = 0; filled < n;) {
    // The system call itself: the C library's wrapper is missing from older ones.
    const long got = ::syscall(SYS_getrandom, buf + filled, n - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR && ++interrupted < kMaxInterruptions) {
      continue;
    } else {
      return got < 0 ? errno : EIO;
    }
  }
  return 0;
}

base::Error FillFromDevice(unsigned char* buf, size_t n) {
  int fd;
  do {
    fd = ::open(kRandomDevice, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::PathError("open", kRandomDevice, errno);
  size_t filled = 0;
  int interrupted = 0;
  while (filled < n) {
    const ssize_t got = ::read(fd, buf + filled, n - filled);
    if (got > 0) {
      filled += static_cast<size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR && ++interrupted < kMaxInterruptions) continue;
    const int err = got < 0 ? errno : EIO;  // a device that ends is of no use either
    ::close(fd);
    return base::PathError("read", kRandomDevice, err);
  }
  ::close(fd);
  return {};
}

}  // namespace

std::expected<std::string, base::Error> NewRandomUUID() {
  unsigned char bytes[16];
  if (int err = FillFromGetrandom(bytes, sizeof bytes)) {
    if (base::Error device = FillFromDevice(bytes, sizeof bytes)) {
      return std::unexpected(base::Errorf("no random source: getrandom: %v; %w", base::ErrnoError(err), device));
    }
  }
  bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3F) | 0x80;  // RFC 4122 variant

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace fgw

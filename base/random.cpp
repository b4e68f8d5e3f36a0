#include "base/random.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/format.h"
#include "base/fs/filesystem.h"
#include "base/hex.h"
#include "base/unique_fd.h"

namespace base {
namespace {

constexpr char kRandomDevice[] = "/dev/urandom";

// getrandom gives up to 256 bytes whole once the pool is ready; the bound only keeps a system
// that keeps interrupting the reads from holding the run for ever.
constexpr int kMaxInterruptions = 100;

// Fills buf with read_some, which answers as read(2) does. Returns 0 once buf is full, else
// the errno of the failure: EIO when the source ends first, EINTR after too many signals.
template <typename ReadSome>
int Fill(std::span<unsigned char> buf, ReadSome read_some) {
  size_t filled = 0;
  int interrupted = 0;
  while (filled < buf.size()) {
    const ssize_t got = read_some(buf.data() + filled, buf.size() - filled);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR && ++interrupted < kMaxInterruptions) {
      continue;
    } else {
      return got < 0 ? errno : EIO;  // a source that ends is of no use either
    }
  }
  return 0;
}

Error FillFromDevice(std::span<unsigned char> buf) {
  UniqueFd fd;
  do {
    fd = UniqueFd(::open(kRandomDevice, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) return PathError("open", kRandomDevice, errno);
  if (int err = Fill(buf, [&fd](unsigned char* p, size_t n) { return ::read(fd.get(), p, n); })) {
    return PathError("read", kRandomDevice, err);
  }
  return {};
}

}  // namespace

Error RandomBytes(std::span<unsigned char> buf) {
  // The system call itself, not the C library's wrapper, which older ones lack.
  const int err = Fill(buf, [](unsigned char* p, size_t n) { return ::syscall(SYS_getrandom, p, n, 0); });
  if (err == 0) return {};
  if (Error device = FillFromDevice(buf)) {
    return Errorf("no random source: getrandom: %v; %w", ErrnoError(err), device);
  }
  return {};
}

[[nodiscard]] std::expected<Uuid, Error> NewRandomUuid() {
  Uuid uuid;
  if (Error err = RandomBytes(uuid.bytes)) return std::unexpected(err);
  uuid.bytes[6] = (uuid.bytes[6] & 0x0F) | 0x40;  // version 4
  uuid.bytes[8] = (uuid.bytes[8] & 0x3F) | 0x80;  // RFC 4122 variant
  return uuid;
}

std::string Uuid::Hex() const {
  return HexBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string Uuid::String() const {
  std::string text(36, '-');
  char* p = text.data();
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++p;  // past a hyphen
    p = PutHex(p, bytes[i], 2);
  }
  return text;
}

}  // namespace base

#include "sentry/random_bytes.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "base/filesystem.h"
#include "base/format.h"
#include "base/unique_fd.h"

namespace sentry {
namespace {

constexpr char kDevice[] = "/dev/urandom";

// Reads are cut short only by signals, and only a few times in a row; past this many tries
// the source counts as broken.
constexpr int kMaxTries = 8;

constexpr int kEnded = -1;

// Fills buf with read_some, which returns what read(2) does: 0 once buf is full, kEnded when
// the source ran dry first, else the errno of its failure (EINTR after kMaxTries signals).
template <typename ReadSome>
int Fill(std::span<unsigned char> buf, ReadSome read_some) {
  size_t got = 0;
  for (int tries = 0; tries < kMaxTries; ++tries) {
    ssize_t n = read_some(buf.data() + got, buf.size() - got);
    if (n > 0) got += static_cast<size_t>(n);
    if (got == buf.size()) return 0;
    if (n == 0) return kEnded;
    if (n < 0 && errno != EINTR) return errno;
  }
  return EINTR;
}

}  // namespace

base::Error RandomBytes(std::span<unsigned char> buf) {
  if (Fill(buf, [](unsigned char* p, size_t n) { return ::getrandom(p, n, 0); }) == 0) return {};
  base::UniqueFd fd(::open(kDevice, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return base::PathError("open", kDevice, errno);
  int failure = Fill(buf, [&fd](unsigned char* p, size_t n) { return ::read(fd.get(), p, n); });
  if (failure == 0) return {};
  if (failure == kEnded) return base::Errorf("read %s: %w", kDevice, base::ErrUnexpectedEOF);
  return base::PathError("read", kDevice, failure);
}

}  // namespace sentry

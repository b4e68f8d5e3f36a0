#include "base/io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fs/filesystem.h"

namespace base {

IoResult ReadFull(Reader& reader, std::span<char> buf) {
  size_t total = 0;
  while (total < buf.size()) {
    IoResult r = reader.Read(buf.subspan(total));
    total += r.n;
    if (r.err) {
      if (Is(r.err, ErrEOF) && total < buf.size()) {
        return {total, total == 0 ? ErrEOF : ErrUnexpectedEOF};
      }
      if (total < buf.size()) return {total, r.err};
      break;
    }
    if (r.n == 0) return {total, total == 0 ? ErrEOF : ErrUnexpectedEOF};
  }
  return {total, {}};
}

Error ReadAll(Reader& reader, std::string& out) {
  for (;;) {
    // Into out's own free room, of which only what is read gets touched: a chunk on the stack
    // would fault in each of its pages at the first call, as the stack-clash probes touch them.
    // The room grows geometrically, so that each byte is read once. It starts at 1 KiB, which
    // holds most files read whole (settings, tags, keys) and their end: a first room as large
    // as a pipe's 64 KiB took a fresh heap page at its far end, and gave the heap back to the
    // system when freed, only to take it again for the next file.
    const size_t at = out.size();
    size_t chunk = out.capacity() - at;
    if (chunk < 256) chunk = std::clamp<size_t>(at, size_t{1} << 10, size_t{8} << 20);
    IoResult r;
    out.resize_and_overwrite(at + chunk, [&](char* data, size_t) {
      r = reader.Read(std::span<char>(data + at, chunk));
      return at + r.n;
    });
    if (r.err) return Is(r.err, ErrEOF) ? Error() : r.err;
    if (r.n == 0) return Error();
  }
}

Error WriteAll(Writer& w, std::string_view data) {
  while (!data.empty()) {
    IoResult r = w.Write(data);
    if (r.err) return r.err;
    if (r.n == 0) return ErrUnexpectedEOF;
    data.remove_prefix(r.n);
  }
  return {};
}

namespace {

// Waits until fd is ready for events, when a call on it found it not ready (EAGAIN on a
// descriptor that another process made non-blocking). Returns the errno of the failed call
// to report, or 0 to try again.
int awaitReady(int fd, short events, int failed_errno) {
  if (failed_errno == EINTR) return 0;
  if (failed_errno != EAGAIN && failed_errno != EWOULDBLOCK) return failed_errno;
  pollfd polled = {fd, events, 0};
  if (::poll(&polled, 1, -1) < 0 && errno != EINTR) return errno;
  // Readiness and hang-up alike go back to the call, which then says what it is.
  return 0;
}

}  // namespace

IoResult FdWriter::Write(std::string_view data) {
  size_t total = 0;
  while (total < data.size()) {
    ssize_t n = ::write(fd_, data.data() + total, data.size() - total);
    if (n < 0) {
      if (int failed = awaitReady(fd_, POLLOUT, errno)) return {total, SyscallError("write", failed)};
      continue;
    }
    total += static_cast<size_t>(n);
  }
  return {total, {}};
}

IoResult FdReader::Read(std::span<char> buf) {
  if (buf.empty()) return {0, {}};
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return {static_cast<size_t>(n), {}};
    if (n == 0) return {0, ErrEOF};
    if (int failed = awaitReady(fd_, POLLIN, errno)) return {0, SyscallError("read", failed)};
  }
}

Error ReadAll(Reader& reader, BigBuffer& out) {
  for (;;) {
    // Read into the free room, growing geometrically, so that each byte is read once.
    const size_t at = out.size();
    const size_t chunk = std::clamp<size_t>(at, size_t{64} << 10, size_t{8} << 20);
    out.Resize(at + chunk);
    IoResult r = reader.Read(std::span<char>(out.data() + at, chunk));
    out.Resize(at + r.n);
    if (r.err) return Is(r.err, ErrEOF) ? Error() : r.err;
    if (r.n == 0) return Error();
  }
}

IoResult StringReader::Read(std::span<char> buf) {
  if (data_.empty()) return {0, buf.empty() ? Error() : ErrEOF};
  size_t n = std::min(buf.size(), data_.size());
  std::memcpy(buf.data(), data_.data(), n);
  data_.remove_prefix(n);
  return {n, {}};
}

}  // namespace base

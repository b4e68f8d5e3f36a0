/*
 * Hands out bytes from one buffer, refilled by a single source read when empty; reads at least the
 * buffer's size skip it, and an error that came with bytes waits until they are taken.
 */
#include "base/buffered_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace base {

BufferedReader::BufferedReader(Reader& source, size_t capacity)
    : source_(source), capacity_(capacity), buffer_(std::make_unique_for_overwrite<char[]>(capacity)) {}

IoResult BufferedReader::Read(std::span<char> buf) {
  if (buf.empty()) return {0, {}};
  if (begin_ == end_) {
    // The held error is returned once and cleared, so the next read asks the source again.
    if (pending_) return {0, std::exchange(pending_, Error())};
    if (buf.size() >= capacity_) return source_.Read(buf);
    IoResult r = source_.Read({buffer_.get(), capacity_});
    begin_ = 0;
    end_ = r.n;
    if (r.n == 0) return {0, r.err};
    pending_ = r.err;  // given out once the bytes that came with it are taken
  }
  const size_t n = std::min(buf.size(), end_ - begin_);
  std::memcpy(buf.data(), buffer_.get() + begin_, n);
  begin_ += n;
  return {n, {}};
}

}  // namespace base

/*
 * Builds, writes and reads the length-prefixed header of a queue file. NewFqueueHeader checks the
 * creator's bounds and stamps both times from one clock reading. WriteHeader emits the prefix and
 * the encoding. ReadHeader reads both, decodes them and applies the reader's bounds through
 * CheckBounds.
 */
#include "fgw/header_io.h"

#include <array>

#include "base/format.h"
#include "fgw/errors.h"
#include "fgw/queue_format.h"

namespace fgw {
namespace {

int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  // Flooring rounds toward earlier times, so kNow plus 700 ms gives kNow.
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

// The reader's bounds; when both fail, the time is the one reported.
base::Error CheckBounds(const FQueueHeader& header, Clock clock) {
  // An outdateTime in the past passes; only one too far in the future fails.
  if (header.outdatetime() > UnixSeconds(clock()) + kOutdateFutureTolerance.count()) return ErrInvalidTTL;
  if (header.maxcount() > kMaxRecordCount) return ErrInvalidMaxCount;
  return {};
}

}  // namespace

std::chrono::system_clock::time_point SystemClock() { return std::chrono::system_clock::now(); }

[[nodiscard]] std::expected<FQueueHeader, base::Error> NewFqueueHeader(uint32_t max_count, std::chrono::nanoseconds ttl,
                                                                       Clock clock) {
  // Both failures return bare sentinels. Max count is checked first, so a call that breaks both
  // bounds gives ErrInvalidMaxCount.
  if (max_count > kMaxRecordCount) return std::unexpected(ErrInvalidMaxCount);
  if (ttl > kMaxTimeToLive) return std::unexpected(ErrInvalidTTL);
  // One reading for both times, so that outdateTime - createdTime is the ttl even when the
  // clock crosses a second boundary in between.
  const auto now = clock();
  FQueueHeader header;
  header.set_maxcount(max_count);
  header.set_createdtime(UnixSeconds(now));
  // The sum is floored, not the ttl alone: kNow + 700 ms + 1500 ms is kNow + 2.2 s, which gives
  // kNow + 2.
  header.set_outdatetime(UnixSeconds(now + ttl));
  return header;
}

base::Error WriteHeader(base::Writer& w, std::string_view encoded, std::string_view temp_path) {
  char size[kHeaderSizeLength];
  EncodeBigEndian32(size, static_cast<uint32_t>(encoded.size()));
  base::IoResult r = w.Write({size, sizeof size});
  // A short write without an error is reported as ErrUnexpectedEOF, so a partial prefix is never
  // treated as success.
  if (r.err || r.n != sizeof size) {
    return base::Errorf("failed to write header size to temporary file '%s': %w", temp_path,
                        r.err ? r.err : base::ErrUnexpectedEOF);
  }
  r = w.Write(encoded);
  if (r.err || r.n != encoded.size()) {
    return base::Errorf("failed to write header (%d/%d) to temporary file '%s': %w", encoded.size(), r.n, temp_path,
                        r.err ? r.err : base::ErrUnexpectedEOF);
  }
  return {};
}

[[nodiscard]] std::expected<FQueueHeader, base::Error> ReadHeader(base::Reader& r, std::string_view path, Clock clock) {
  char size_field[kHeaderSizeLength];
  base::IoResult got = base::ReadFull(r, size_field);
  if (got.err) {
    return std::unexpected(base::Errorf("failed to read header size from file '%s': %w", path, got.err));
  }
  // Read as signed, so a length with the top bit set is negative and out of bounds.
  const auto size = static_cast<int32_t>(DecodeBigEndian32(size_field));
  // The bound check comes before any header bytes are read, so a huge or negative size never reads
  // past the fixed buffer.
  if (size < kMinHeaderSize || size > kMaxHeaderSize) {
    return std::unexpected(base::Errorf("invalid header size %d", size));
  }
  std::array<char, kMaxHeaderSize> encoded;
  // ReadFull yields ErrEOF when no byte arrives and ErrUnexpectedEOF for a partial read; the
  // message gives the bytes read out of size.
  got = base::ReadFull(r, std::span(encoded).first(static_cast<size_t>(size)));
  if (got.err) {
    return std::unexpected(
        base::Errorf("failed to read header (%d/%d) from file '%s': %w", got.n, size, path, got.err));
  }
  FQueueHeader header;
  if (!header.ParseFromArray(encoded.data(), size)) {
    return std::unexpected(base::Errorf("failed to unmarshal header from file '%s': %w", path,
                                        base::Error::New("malformed protobuf encoding")));
  }
  // The bounds run only after a successful decode, and their sentinel is returned unwrapped.
  if (base::Error err = CheckBounds(header, clock)) return std::unexpected(err);
  return header;
}

}  // namespace fgw

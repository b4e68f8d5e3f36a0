// The header of a queue file: building one for a new file, writing it with its length
// prefix, and reading it back with the bounds that every reader checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "fgw/fqueue_header.h"

namespace fgw {

// Where "now" comes from when a header is built or checked; tests pass a fixed clock.
using Clock = std::chrono::system_clock::time_point (*)();
std::chrono::system_clock::time_point SystemClock();

// A header for a new file that takes at most max_count records and counts as outdated ttl
// after now (createdTime and outdateTime in whole Unix seconds, version 0). Fails with
// ErrInvalidMaxCount when max_count is above 1000 and with ErrInvalidTTL when ttl is above
// one hour; a zero or negative ttl is accepted.
[[nodiscard]] std::expected<FQueueHeader, base::Error> NewFqueueHeader(uint32_t max_count, std::chrono::nanoseconds ttl,
                                                                       Clock clock = SystemClock);

// Writes the 4-byte length prefix and then the encoded header, in two writes, to the
// temporary file named temp_path (which the messages name).
base::Error WriteHeader(base::Writer& w, std::string_view encoded, std::string_view temp_path);

// Reads the length prefix and the header from a file positioned at its start, leaving it at
// the first frame. The length must be 1 to 32; any valid proto3 encoding of FQueueHeader is
// accepted. A header whose outdateTime lies more than an hour after now fails with
// ErrInvalidTTL, else one whose maxCount is above 1000 with ErrInvalidMaxCount. An outdated
// header is not an error. path names the file in the messages.
[[nodiscard]] std::expected<FQueueHeader, base::Error> ReadHeader(base::Reader& r, std::string_view path, Clock clock);

}  // namespace fgw

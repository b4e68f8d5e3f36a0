// The position file that a queue's consumer keeps beside the queue file (".pos"): where it
// reads next and how many records it has processed. The inspector only reads it.
//
//   offset 0   8 bytes  current offset: signed, big-endian, counted from the queue file's start
//   offset 8   4 bytes  processed events count: unsigned, big-endian
//
// Bytes after the twelfth are not read; an empty file stands for offset 0 and count 0.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/error.h"
#include "base/fs/filesystem.h"

namespace spoolpeek {

struct Position {
  int64_t offset = 0;
  uint32_t processed_events = 0;
};

// Reads the position file at path. An open failure is the filesystem's error unchanged;
// a failed status is "failed to stat pos file: %w"; a file of 1 to 7 bytes fails with
// "failed to read current offset: %w" and one of 8 to 11 bytes with "failed to read
// processed events count: %w", around ErrEOF when the field's first byte is missing,
// ErrUnexpectedEOF when it is cut, or the read's own error.
[[nodiscard]] std::expected<Position, base::Error> readPosFile(base::FileSystem& fs, const std::string& path);

// As readPosFile, from a position file that the caller opened, without taking its status:
// both fields in one read.
[[nodiscard]] std::expected<Position, base::Error> readPosition(base::File& file);

}  // namespace spoolpeek

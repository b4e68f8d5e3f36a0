// The forwarder's position in one queue file, kept as POSDIR/NAME.pos for NAME.log in the
// format that every consumer of the gateway and the inspector read:
//
//   offset 0   8 bytes  where the next record to forward starts: signed, big-endian, from
//                       the queue file's start
//   offset 8   4 bytes  how many records of the file have been forwarded: unsigned, big-endian
//
// An empty file stands for nothing read yet. The file is replaced whole, never rewritten in
// place, so that a crash leaves the previous position or the new one.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/error.h"
#include "base/fs/filesystem.h"

namespace spoolship {

struct Position {
  int64_t offset = 0;  // 0: nothing read yet
  uint32_t records = 0;
};

// NAME.pos for the queue file NAME.log.
std::string positionFileName(const std::string& queue_name);

// The position recorded at path. A missing or empty file stands for nothing read yet; a
// file of 1 to 11 bytes is an error, as is one that cannot be opened as a regular file.
[[nodiscard]] std::expected<Position, base::Error> readPosition(base::FileSystem& fs, const std::string& path);

// Replaces the file at path with position: written to path + "_tmp", synced and renamed
// over it. The caller syncs the directory once for all the files it replaced.
base::Error writePosition(base::FileSystem& fs, const std::string& path, Position position);

}  // namespace spoolship

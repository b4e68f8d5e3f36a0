// What a queue file holds, counted without reading its payloads: its header, and how many
// whole records and bytes of records follow it, from the lengths in the frame headers alone.
// The backlog of a gateway directory is this for every file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/fs/filesystem.h"
#include "fgw/header_io.h"

namespace spoolpeek {

struct QueueCensus {
  fgw::FQueueHeader header;
  int64_t first_frame = 0;  // offset of the first record: after the length prefix and header
  int64_t records = 0;      // whole records
  int64_t bytes = 0;        // their frames' bytes, frame headers included
  // Why the count stopped before the end of the file: a torn frame at the end (a writer at
  // work, or one that died) or a damaged one. Empty when the records fill the file.
  std::string stopped;
  // With a position: how many records, and where, start at or after it. nullopt when the
  // position is not at the start of a whole record or at the end of the last one.
  std::optional<int64_t> records_from_position;
};

// Reads the header and walks the frame headers of a file open at its start, skipping the
// payloads with positioned reads. scratch is the caller's buffer, kept from file to file, of
// which each read takes at most its size. A header that is missing or rejected (as a reader
// of the queue checks it) is an error; a damaged frame only stops the count.
[[nodiscard]] std::expected<QueueCensus, base::Error> countQueueFile(base::File& file, std::string& scratch,
                                                                     std::optional<int64_t> position, fgw::Clock clock);

}  // namespace spoolpeek

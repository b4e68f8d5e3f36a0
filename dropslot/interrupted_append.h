// An append that a kill or a power loss cut short, found and mended when the file is next
// reused. A run can end between its append and the rewrite of the index, leaving records the
// index does not count, or in the middle of a large write, leaving a torn frame in front of
// every record that would follow. Reading the file on every write to find out would cost the
// write its speed, so the file carries a sign instead: once the index counts what a file
// holds, the gateway gives the file a modification time that no write can give it, two
// seconds before the recorded creation. Any write since sets the time to the present, and the
// next run counts the frames that are there and cuts off a torn tail before it appends.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/error.h"
#include "base/fs/filesystem.h"
#include "dropslot/meta.h"

namespace dropslot {

// Whether the file that entry names, whose status is info, may hold what the index does not
// count: it was written since the index last counted it.
bool mayHoldUncounted(const base::FileInfo& info, const MetaEntry& entry);

// Marks the file that entry names in dir as counted by the index, once the index and the
// records it counts are on stable storage: a mark that reached the disk before them would
// vouch for records a power loss took, and no recount would find the gap.
// Only its owner may give a file a time, so a file that another user of a shared directory
// created is counted again at its next reuse; a mark that fails costs only that.
void markCounted(base::FileSystem& fs, const std::string& dir, const MetaEntry& entry);

// What a recount found in a queue file.
struct Recounted {
  int64_t frames = 0;  // whole frames after the header, up to the first that is not one
  // Bytes that are neither whole frames, nor a frame that the file ends inside, nor zeros
  // (which a power loss leaves where a write had not reached the disk) follow them: the file
  // is kept as it is, and the key goes on in a new one.
  bool damaged = false;
};

// Counts the whole frames after the header of the queue file open in appending and, unless
// the file is damaged, cuts off what follows the last of them (a frame the file ends inside,
// or zeros), so that the next record is written where readers can reach it. No whole frame
// is ever cut. The file is read through a descriptor of its own, since appending may be open
// for writing only.
[[nodiscard]] std::expected<Recounted, base::Error> recountFrames(base::FileSystem& fs, base::File& appending);

// Whether a file of size bytes is too short to hold the count records that entry says: a
// crash kept an index that got to the disk before the file's records did.
bool shorterThanCounted(int64_t size, const MetaEntry& entry);

}  // namespace dropslot

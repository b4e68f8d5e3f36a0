// What the forwarder knows of each queue file and of each key (producer and method): where
// it reads next, what the broker has acknowledged, and the key's files in their order.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/buffered_reader.h"
#include "base/fs/filesystem.h"
#include "spoolship/position_file.h"

namespace spoolship {

struct QueueFile {
  std::string name;
  ino_t inode = 0;
  int64_t created = 0;  // the header's createdTime
  // In which look at the directory it was found: 0 for the first listing, then one more for
  // each later listing and each file that an event announced.
  int64_t found = 0;
  int64_t changed_ns = 0;    // when its inode last changed (a write, a rename), as first seen
  int64_t first_frame = 0;   // after the length prefix and the header
  Position acked;            // everything before acked.offset is stored by the broker
  Position read;             // the next record to publish
  bool dirty = false;        // acked has moved since the position file was written
  bool finished = false;     // read to its end while a later file of the key exists
  int64_t in_flight = 0;     // records published and not yet acknowledged
  int64_t reported_at = -1;  // the offset of the fault last reported, so that it is told once
};

struct QueueKey {
  std::string producer, method, subject;
  std::vector<std::unique_ptr<QueueFile>> files;  // in the order the gateway wrote them
  size_t cursor = 0;                              // the file being read
  std::unique_ptr<base::File> open;               // the cursor's file, while it is read
  std::unique_ptr<base::BufferedReader> records;  // its records, read ahead
  int64_t records_at = -1;                        // the offset of the next record records gives
  bool readable = true;                           // there may be records to read

  // Puts file in its place. Nothing in a file says which came first but the header's creation
  // time, in whole seconds; within a second the gateway finishes a file before it makes the
  // next, so a file that came into being later, as seen, sorts later; then one whose inode
  // changed later (to the clock's tick); then the one with the higher inode number, which a
  // filesystem hands out in growing order while it has not reused one; then the name.
  QueueFile& insert(std::unique_ptr<QueueFile> file);
  bool atLastFile() const { return cursor + 1 >= files.size(); }
  // Lets go of the cursor's file; the next read opens it again.
  void Close() {
    records.reset();
    open.reset();
  }
};

}  // namespace spoolship

// The backlog of a gateway directory: every queue file with its producer, method, times,
// records and bytes, whether the index names it as current, and, given the directory of a
// consumer's position files, what that consumer still has to read of it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs/filesystem.h"
#include "fgw/header_io.h"

namespace spoolpeek {

// One entry of the directory. Only name and notes are set for an entry that is no queue file
// or whose header cannot be read (queue is false then).
struct BacklogRow {
  std::string name;
  bool queue = false;
  std::string producer, method;
  int64_t created_time = 0, outdate_time = 0;
  int64_t records = 0, bytes = 0;
  std::optional<bool> current;  // nullopt when the index could not be read
  // With position files: the records and bytes that start at or after the position (all of
  // the file when its position file is missing or unusable, which the notes then say).
  std::optional<int64_t> unread_records, unread_bytes;
  std::vector<std::string> notes;  // what is wrong with the entry, each in a few words
};

struct Backlog {
  std::vector<BacklogRow> rows;            // in byte order of the names
  std::optional<base::Error> index_error;  // meta.json is there but cannot be read
};

// The position file of queue file NAME.log: pos_dir/NAME.pos.
std::string positionFileName(const std::string& queue_name);

// Lists dir, which the gateway and other users may share: entries are opened only when they
// are regular files themselves (no link followed, no FIFO opened). The gateway's own ".lock",
// "meta.json" and its temporary name are left out. pos_dir empty: no position files. Fails
// only when dir itself cannot be read.
[[nodiscard]] std::expected<Backlog, base::Error> readBacklog(base::FileSystem& fs, const std::string& dir,
                                                              const std::string& pos_dir,
                                                              fgw::Clock clock = fgw::SystemClock);

}  // namespace spoolpeek

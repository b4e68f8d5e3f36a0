// The gateway's current queue files: reusing a recorded one, repairing it, or starting anew.
// Shared by the single and the batch writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs/filesystem.h"

namespace dropslot {

inline constexpr char kGatewayDest[] = "kovrinx_gw";
// A file stops being current once the gateway has put this many records into it.
inline constexpr int64_t kMaxObjectsInFile = 1000;
inline constexpr std::chrono::seconds kQueueFileTTL{600};

struct OpenedQueueFile {
  std::unique_ptr<base::File> file;  // open for appending
  bool repaired = false;             // the file was replaced by an empty one of the same name
};

// Reopens a recorded queue file for appending. A file that has vanished, whose header cannot
// be read or is out of bounds, or whose time to live has passed is removed and created again,
// empty, under the same name (its records are dropped with it); so is anything else that
// fails to open or read, a directory, a link, a FIFO or a device there among it, which is
// never opened itself. Any other failure (EIO, ENOSPC, EROFS, EACCES, ...), which tells
// nothing of what the file holds, leaves the file as it is, and the call fails.
[[nodiscard]] std::expected<OpenedQueueFile, base::Error> openQueueFileWithRepair(base::FileSystem& fs,
                                                                                  const std::string& path);

// openQueueFileWithRepair on the file that the index names in dir. A name that holds "/" or
// NUL fails with ErrInvalidName, as one that is no queue-file name does, so that nothing
// outside dir is opened, removed or created, whatever meta.json holds.
[[nodiscard]] std::expected<OpenedQueueFile, base::Error> openRecordedQueueFile(base::FileSystem& fs,
                                                                                const std::string& dir,
                                                                                std::string_view file_name);

// Creates a fresh, empty queue file for producer and method in dir.
[[nodiscard]] std::expected<std::unique_ptr<base::File>, base::Error> createQueueFile(base::FileSystem& fs,
                                                                                      const std::string& dir,
                                                                                      std::string_view producer,
                                                                                      std::string_view method);

// Removes what runs killed while they created a file left in dir under a temporary name: a
// queue file's or a replacement index's, of this gateway's naming, an hour old or more. Such
// names are random, so no later run takes them again. Once a process: createQueueFile calls
// it before its first creation. It lists the whole directory, which a consumer that is down
// fills with queue files, so it sweeps only when the last sweep in dir, whose time the lock
// file keeps, was kSweepEverySeconds ago or more.
void removeStaleTemporaries(base::FileSystem& fs, const std::string& dir, int64_t now_unix);
inline constexpr int64_t kSweepEverySeconds = 600;

// Runs write, which appends to file, and when it fails (a full disk, an I/O error, a short
// write) cuts the file back to its size before, so that no torn frame is left in front of the
// records that follow: readers stop at the first frame they cannot read.
base::Error appendOrRollBack(base::File& file, const std::function<base::Error()>& write);

// Whole Unix seconds now.
int64_t nowUnix();

}  // namespace dropslot

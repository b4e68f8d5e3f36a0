// Waiting, without polling, for a file that is being followed to change, for the index of its
// gateway directory to be written, and for the request to stop: inotify on the file and on
// its directory, and SIGINT and SIGTERM taken through a signalfd.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace spoolpeek {

class FileWatch {
 public:
  enum class Event {
    kChanged,       // written to, or its attributes changed: read it again
    kIndexChanged,  // the directory's index was written (and the file may have changed too)
    kStopped,       // SIGINT or SIGTERM
    kRemoved,       // the path names it no more, and nothing else
    kReplaced,      // the path names another file now
    kRenamed,       // it was given another name
  };

  // Watches the file open as fd under path and, when index_name is not empty, the writes of
  // that file in the file's directory (written in place or renamed into place). From here on
  // SIGINT and SIGTERM end no more the process but its Wait, for the rest of the process's
  // life; one that the parent had ignored stays ignored. When path names another file than
  // fd already, the first Wait says so.
  [[nodiscard]] static std::expected<std::unique_ptr<FileWatch>, base::Error> Start(const std::string& path, int fd,
                                                                                    const std::string& index_name);

  // Watches the file open as fd under path instead of the one before, in the same directory.
  [[nodiscard]] base::Error Follow(const std::string& path, int fd);

  // Blocks until the file changes, the index is written or a signal comes.
  [[nodiscard]] std::expected<Event, base::Error> Wait();

 private:
  FileWatch() = default;
  Event Gone() const;

  std::string path_;
  int fd_ = -1;
  std::string index_name_;
  base::UniqueFd inotify_;
  int file_watch_ = -1;
  int dir_watch_ = -1;
  base::UniqueFd signals_;
  bool replaced_ = false;
};

}  // namespace spoolpeek

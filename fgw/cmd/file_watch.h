// Waiting, without polling, for a file that is being followed to change, and for the
// request to stop: inotify on the file, and SIGINT and SIGTERM taken through a signalfd.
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
    kChanged,   // written to, or its attributes changed: read it again
    kStopped,   // SIGINT or SIGTERM
    kRemoved,   // the path names it no more, and nothing else
    kReplaced,  // the path names another file now
    kRenamed,   // it was given another name
  };

  // Watches the file open as fd under path. From here on SIGINT and SIGTERM end no more the
  // process but its Wait, for the rest of the process's life; one that the parent had
  // ignored stays ignored. When path names another file than fd already, the first Wait
  // says so.
  [[nodiscard]] static std::expected<std::unique_ptr<FileWatch>, base::Error> Start(const std::string& path, int fd);

  // Blocks until the file changes or a signal comes.
  [[nodiscard]] std::expected<Event, base::Error> Wait();

 private:
  FileWatch(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  Event Gone() const;

  std::string path_;
  int fd_;
  base::UniqueFd inotify_;
  base::UniqueFd signals_;
  bool replaced_ = false;
};

}  // namespace spoolpeek

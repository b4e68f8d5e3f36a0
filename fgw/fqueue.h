// Queue files by name: building a fresh name, parsing one back from a path, creating a file
// atomically and opening one for reading with its header checked.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs/filesystem.h"
#include "fgw/header_io.h"

namespace fgw {

// An open queue file positioned at its first frame, with the header read from it.
struct OpenedFQueue {
  std::unique_ptr<base::File> file;
  FQueueHeader header;
};

// One queue file, described by its name; it holds no open file and never changes. The
// source part of the name is not kept.
class FQueue {
 public:
  const std::string& Dest() const { return dest_; }
  const std::string& Method() const { return method_; }
  const std::string& Name() const { return name_; }
  // The path of the file: the directory and the name joined, in clean form.
  std::string String() const;

  // Writes a new file holding the length prefix and header, under the path with "_tmp"
  // appended; syncs, closes and renames it into place (replacing a file of that name), so
  // that no reader finds a partial header under the final name. When writing, syncing,
  // closing or renaming fails, the temporary file is removed. Returns the final file opened
  // for reading and appending: every write lands after the last frame, while reads start at
  // offset 0.
  [[nodiscard]] std::expected<std::unique_ptr<base::File>, base::Error> Create(base::FileSystem& fs,
                                                                               const FQueueHeader& header) const;

  // Opens the file read-only and reads and checks its header (see ReadHeader). An open
  // failure is the filesystem's error unchanged; after any later failure the file is closed.
  [[nodiscard]] std::expected<OpenedFQueue, base::Error> OpenRead(base::FileSystem& fs,
                                                                  Clock clock = SystemClock) const;

 private:
  FQueue(std::string basedir, std::string name, std::string method, std::string dest);
  friend std::expected<FQueue, base::Error> NewFQueue(std::string_view, std::string_view, std::string_view,
                                                      std::string_view);
  friend std::expected<FQueue, base::Error> OpenFQueue(std::string_view);

  std::string basedir_;
  std::string name_;
  std::string method_;
  std::string dest_;
};

// A queue file in basedir with a fresh name: src "." dst "." method "." uuid ".log".
// Fails with ErrPathNotAbsolute when basedir does not begin with "/" (checked first), and
// with ErrInvalidName when src, dst or method is empty, holds ".", "/" or a NUL byte (each
// part must stay one element of the name and must not pick the directory) or is not valid
// UTF-8 (the index could not record the name as it is): the error for "/", NUL or a byte that
// is no UTF-8 says so, names the part and wraps ErrInvalidName. Fails with the random
// source's error when the system gives no random bytes.
[[nodiscard]] std::expected<FQueue, base::Error> NewFQueue(std::string_view basedir, std::string_view src,
                                                           std::string_view dst, std::string_view method);

// The queue file at an absolute path whose last element has the shape of a queue-file name
// (four "." separators, a leading "." not counted; ending in "log"). The destination and
// method are taken from it, and may be empty. Fails with ErrInvalidName; the filesystem is
// not touched.
[[nodiscard]] std::expected<FQueue, base::Error> OpenFQueue(std::string_view path);

// Closes file and removes the path it was opened under, ignoring both failures: the clean-up
// of a file that is being abandoned.
void teardownFile(base::FileSystem& fs, base::File& file);

}  // namespace fgw

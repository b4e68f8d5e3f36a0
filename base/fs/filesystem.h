// The filesystem seam: every file access of the programs goes through a FileSystem, so that
// the same code runs on the operating system's files, on an in-memory twin and under a
// wrapper that injects faults.
//
// Errors follow one contract in every implementation: the text reads like
// "open /var/x/meta.json: no such file or directory" (operation, path, lower-case system
// message), and a missing file or directory is an error that Is() ErrNotExist.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace base {

// Identities of the operating-system errors that callers decide on.
extern const Error ErrNotExist;    // "file does not exist" (ENOENT)
extern const Error ErrExist;       // "file already exists" (EEXIST)
extern const Error ErrPermission;  // "permission denied" (EACCES, EPERM)
extern const Error ErrNotRegular;  // "not a regular file": what kRegularOnly refused

// An error from a system call on a path: "<op> <path>: <message>", wrapping the errno's
// identity (ErrNotExist for ENOENT, ...).
Error PathError(std::string_view op, std::string_view path, int errno_value);
// An error from a system call on two paths: "<op> <from> <to>: <message>".
Error LinkError(std::string_view op, std::string_view from, std::string_view to, int errno_value);
// An error from a system call without a path: "<op>: <message>".
Error SyscallError(std::string_view op, int errno_value);
// The bare system error: its message ("input/output error") and the errno's identity.
Error ErrnoError(int errno_value);
// The errno value behind an error made by PathError or SyscallError, or 0.
int ErrnoOf(const Error& err);
// "<op> <path>: not a regular file", wrapping ErrNotRegular (no errno).
Error NotRegularError(std::string_view op, std::string_view path);

// Flags of OpenFile, combined with |. Exactly one of kReadOnly, kWriteOnly, kReadWrite.
enum OpenFlag : int {
  kReadOnly = 0,
  kWriteOnly = 1 << 0,
  kReadWrite = 1 << 1,
  kCreate = 1 << 2,     // create the file when it is absent
  kTruncate = 1 << 3,   // cut an existing file to 0 bytes
  kAppend = 1 << 4,     // every write goes to the end of the file
  kExclusive = 1 << 5,  // with kCreate: fail with ErrExist when the file is present
  // Open only a regular file that the path names itself: when a symbolic link, a directory,
  // a FIFO, a device or a socket is there, fail with ErrNotRegular and open nothing (a FIFO
  // would block the open, a device act on it, a link lead anywhere). With kCreate, a
  // missing file is created as usual.
  kRegularOnly = 1 << 6,
};

enum class Whence { kStart, kCurrent, kEnd };

struct FileInfo {
  int64_t size = 0;
  uint32_t mode = 0;  // permission bits
  bool is_dir = false;
  int64_t mtime_unix = 0;
  uint32_t uid = 0;  // owner
  uint32_t gid = 0;  // group
};

// An open file. Reads at the end of the file return ErrEOF. The destructor closes a file
// that is still open and ignores the outcome.
class File : public Reader, public Writer {
 public:
  IoResult Read(std::span<char> buf) override = 0;
  IoResult Write(std::string_view data) override = 0;
  // Moves the position; returns the new offset from the start. A negative result is an error.
  [[nodiscard]] virtual std::expected<int64_t, Error> Seek(int64_t offset, Whence whence) = 0;
  // Flushes the file's data to stable storage.
  virtual Error Sync() = 0;
  virtual Error Truncate(int64_t size) = 0;
  [[nodiscard]] virtual std::expected<FileInfo, Error> Stat() = 0;
  // Sets the permission bits to mode exactly (the umask does not apply). The default, for
  // files that cannot change them, fails with ENOTSUP.
  virtual Error Chmod(uint32_t mode);
  // Gives the file an owner and a group; -1 for either leaves it as it is. The default fails
  // with ENOTSUP.
  virtual Error Chown(int64_t uid, int64_t gid);
  // Closing twice is an error; every other operation after Close fails.
  virtual Error Close() = 0;
  // The path the file was opened under.
  virtual const std::string& Path() const = 0;
  // The operating-system descriptor, or -1 when the file is not backed by one.
  virtual int Fd() const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file for reading.
  [[nodiscard]] virtual std::expected<std::unique_ptr<File>, Error> Open(const std::string& path) = 0;
  // Opens with OpenFlag bits; mode is used when the file is created (the umask applies).
  [[nodiscard]] virtual std::expected<std::unique_ptr<File>, Error> OpenFile(const std::string& path, int flags,
                                                                             uint32_t mode) = 0;
  [[nodiscard]] virtual std::expected<FileInfo, Error> Stat(const std::string& path) = 0;
  [[nodiscard]] virtual std::expected<std::string, Error> ReadFile(const std::string& path) = 0;
  // Removes a file or an empty directory.
  virtual Error Remove(const std::string& path) = 0;
  // Renames, replacing an existing file at the target.
  virtual Error Rename(const std::string& from, const std::string& to) = 0;
  // Creates the directory and its missing parents; an existing directory is fine.
  virtual Error MkdirAll(const std::string& path, uint32_t mode) = 0;
  // The names of a directory's entries, "." and ".." left out, in byte order.
  [[nodiscard]] virtual std::expected<std::vector<std::string>, Error> ReadDir(const std::string& path) = 0;
  // Sets the modification time of what path names itself, in whole Unix seconds; a symbolic
  // link there gets the time, not what it leads to. Only the owner (or root) may set a time
  // of its choosing. The default, for filesystems without times, fails with ENOTSUP.
  virtual Error SetModTime(const std::string& path, int64_t mtime_unix);
  // Like Stat, of the path itself: a symbolic link there is described (not a directory), not
  // followed. The default, for filesystems without links, is Stat.
  [[nodiscard]] virtual std::expected<FileInfo, Error> Lstat(const std::string& path) { return Stat(path); }
  // Flushes a directory's entries (what a rename or a create changed in it) to stable
  // storage. The default, for filesystems that a power loss cannot cut short, does nothing.
  virtual Error SyncDir(const std::string& path);
};

// Opens path with flags | kCreate | kRegularOnly, for a file of the caller's own that takes a
// fixed name (a temporary file, say). Something else left under that name (a symbolic link,
// an empty directory, a FIFO) is removed, never followed or opened, and the file created in
// its place; when it cannot be removed, the open's ErrNotRegular is returned.
[[nodiscard]] std::expected<std::unique_ptr<File>, Error> CreateRegularFile(FileSystem& fs, const std::string& path,
                                                                            int flags, uint32_t mode);

// The operating system's filesystem, shared by the whole process.
FileSystem& OsFileSystem();

}  // namespace base

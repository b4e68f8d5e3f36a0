// The operating system's filesystem: thin wrappers over the POSIX calls, retrying on EINTR.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fs/filesystem.h"

namespace base {
namespace {

// The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file type,
// which survives only as the directory flag. The modification time keeps whole seconds only.
FileInfo InfoFrom(const struct stat& st) {
  return FileInfo{st.st_size,          static_cast<uint32_t>(st.st_mode & 07777),
                  S_ISDIR(st.st_mode), st.st_mtim.tv_sec,
                  st.st_uid,           st.st_gid};
}

// Owns its descriptor and closes it on destruction unless Close already set fd_ to -1.
class OsFile : public File {
 public:
  OsFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~OsFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  IoResult Read(std::span<char> buf) override {
    // After Close, fd_ is -1, so reads report EBADF instead of reaching whatever now holds that
    // number.
    if (fd_ < 0) return {0, PathError("read", path_, EBADF)};
    // Answered without a call, since read of zero bytes returns 0, which the loop would report as
    // ErrEOF.
    if (buf.empty()) return {0, {}};
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) return {static_cast<size_t>(n), {}};
      if (n == 0) return {0, ErrEOF};
      if (errno != EINTR) return {0, PathError("read", path_, errno)};
    }
  }

  // One write call, as the frame format needs: a short count is reported, not completed.
  IoResult Write(std::string_view data) override {
    if (fd_ < 0) return {0, PathError("write", path_, EBADF)};
    for (;;) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n >= 0) return {static_cast<size_t>(n), {}};
      if (errno != EINTR) return {0, PathError("write", path_, errno)};
    }
  }

  [[nodiscard]] std::expected<int64_t, Error> Seek(int64_t offset, Whence whence) override {
    // Whence maps one to one onto SEEK_SET, SEEK_CUR and SEEK_END.
    int how = whence == Whence::kStart ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
    off_t at = ::lseek(fd_, offset, how);
    if (at < 0) return std::unexpected(PathError("seek", path_, errno));
    return at;
  }

  Error Sync() override {
    if (::fsync(fd_) != 0) return PathError("sync", path_, errno);
    return {};
  }

  Error Truncate(int64_t size) override {
    while (::ftruncate(fd_, size) != 0) {
      if (errno != EINTR) return PathError("truncate", path_, errno);
    }
    return {};
  }

  [[nodiscard]] std::expected<FileInfo, Error> Stat() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::unexpected(PathError("stat", path_, errno));
    return InfoFrom(st);
  }

  Error Chmod(uint32_t mode) override {
    while (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
      if (errno != EINTR) return PathError("chmod", path_, errno);
    }
    return {};
  }

  Error Chown(int64_t uid, int64_t gid) override {
    while (::fchown(fd_, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
      if (errno != EINTR) return PathError("chown", path_, errno);
    }
    return {};
  }

  // fd_ is cleared before the call, so a second Close reports EBADF and the destructor does not
  // close the number again.
  Error Close() override {
    if (fd_ < 0) return PathError("close", path_, EBADF);
    int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports EINTR; retrying could close
    // a descriptor that another thread has just been given.
    if (::close(fd) != 0 && errno != EINTR) return PathError("close", path_, errno);
    return {};
  }

  const std::string& Path() const override { return path_; }
  int Fd() const override { return fd_; }

 private:
  int fd_;
  std::string path_;
};

// A NUL byte would silently cut the path short at the system call, naming another file.
bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// kWriteOnly wins over kReadWrite, and with neither the file opens read-only. O_CLOEXEC is always
// set, so the descriptor is not inherited across exec.
int PosixFlags(int flags) {
  int out = O_CLOEXEC;
  if (flags & kWriteOnly)
    out |= O_WRONLY;
  else if (flags & kReadWrite)
    out |= O_RDWR;
  else
    out |= O_RDONLY;
  if (flags & kCreate) out |= O_CREAT;
  if (flags & kTruncate) out |= O_TRUNC;
  if (flags & kAppend) out |= O_APPEND;
  if (flags & kExclusive) out |= O_EXCL;
  // O_NONBLOCK keeps a FIFO that takes the file's place between the lstat and the open from
  // blocking it; on a regular file it changes nothing.
  if (flags & kRegularOnly) out |= O_NOFOLLOW | O_NONBLOCK;
  return out;
}

class PosixFileSystem final : public FileSystem {
 public:
  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> Open(const std::string& path) override {
    return OpenFile(path, kReadOnly, 0);
  }

  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> OpenFile(const std::string& path, int flags,
                                                                     uint32_t mode) override {
    // Rejected with EINVAL before any system call is made.
    if (HasNul(path)) return std::unexpected(PathError("open", path, EINVAL));
    if (flags & kRegularOnly) return OpenRegular(path, flags, mode);
    return OpenFd(path, flags, mode);
  }

  [[nodiscard]] std::expected<FileInfo, Error> Stat(const std::string& path) override {
    struct stat st;
    if (HasNul(path)) return std::unexpected(PathError("stat", path, EINVAL));
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(PathError("stat", path, errno));
    return InfoFrom(st);
  }

  [[nodiscard]] std::expected<FileInfo, Error> Lstat(const std::string& path) override {
    struct stat st;
    if (HasNul(path)) return std::unexpected(PathError("lstat", path, EINVAL));
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(PathError("lstat", path, errno));
    return InfoFrom(st);
  }

  Error SyncDir(const std::string& path) override {
    if (HasNul(path)) return PathError("sync", path, EINVAL);
    // O_DIRECTORY makes a non-directory fail, and O_NOFOLLOW refuses a symbolic link as the last
    // component.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return PathError("sync", path, errno);
    // errno is saved before close can overwrite it.
    int failed = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    // Some filesystems cannot sync a directory; what they hold is as safe as they make it.
    if (failed != 0 && failed != EINVAL && failed != EROFS) return PathError("sync", path, failed);
    return {};
  }

  // The file is closed by its unique_ptr when this returns, on success and on a read error alike.
  [[nodiscard]] std::expected<std::string, Error> ReadFile(const std::string& path) override {
    auto file = Open(path);
    if (!file) return std::unexpected(file.error());
    std::string data;
    if (Error err = ReadAll(**file, data)) return std::unexpected(err);
    return data;
  }

  // Handles files and empty directories alike. For a non-empty directory on Linux, unlink fails
  // with EISDIR and rmdir with ENOTEMPTY, so ENOTEMPTY is reported. For a missing path, unlink's
  // ENOENT is reported.
  Error Remove(const std::string& path) override {
    if (HasNul(path)) return PathError("remove", path, EINVAL);
    if (::unlink(path.c_str()) == 0) return {};
    int unlink_errno = errno;
    if (::rmdir(path.c_str()) == 0) return {};
    // A directory makes unlink fail with EISDIR; otherwise its reason is the one to report.
    return PathError("remove", path, unlink_errno == EISDIR ? errno : unlink_errno);
  }

  Error Rename(const std::string& from, const std::string& to) override {
    if (HasNul(from) || HasNul(to)) return LinkError("rename", from, to, EINVAL);
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return LinkError("rename", from, to, errno);
    }
    return {};
  }

  // An existing directory succeeds at once, and an existing non-directory fails with ENOTDIR.
  // Otherwise the parent is made first, recursively.
  Error MkdirAll(const std::string& path, uint32_t mode) override {
    struct stat st;
    if (HasNul(path)) return PathError("mkdir", path, EINVAL);
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      return PathError("mkdir", path, ENOTDIR);
    }
    // Steps back over a run of slashes, so "a//b" has the parent "a". For "/a" the slash is at 0
    // and no parent is made.
    size_t slash = path.find_last_of('/');
    while (slash != std::string::npos && slash > 0 && path[slash - 1] == '/') --slash;
    if (slash != std::string::npos && slash > 0) {
      if (Error err = MkdirAll(path.substr(0, slash), mode)) return err;
    }
    // The kernel applies the process umask to mode here.
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
      int mkdir_errno = errno;
      // Another process may have made it in the meantime.
      if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
      return PathError("mkdir", path, mkdir_errno);
    }
    return {};
  }

  Error SetModTime(const std::string& path, int64_t mtime_unix) override {
    if (HasNul(path)) return PathError("utimes", path, EINVAL);
    // UTIME_OMIT leaves the access time as it is. AT_SYMLINK_NOFOLLOW sets the time of a link
    // itself, not of its target.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {mtime_unix, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return PathError("utimes", path, errno);
    return {};
  }

  // "." and ".." are left out, and the names are sorted so the order does not depend on the
  // directory's layout.
  [[nodiscard]] std::expected<std::vector<std::string>, Error> ReadDir(const std::string& path) override {
    if (HasNul(path)) return std::unexpected(PathError("readdir", path, EINVAL));
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::unexpected(PathError("readdir", path, errno));
    std::vector<std::string> names;
    for (;;) {
      // readdir returns null both at the end and on failure, and only errno tells them apart, so
      // it is cleared before each call.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    // Taken before closedir can change errno.
    int read_errno = errno;
    ::closedir(dir);
    if (read_errno != 0) return std::unexpected(PathError("readdir", path, read_errno));
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  // Retries the open on EINTR and wraps the descriptor with its path for error messages.
  [[nodiscard]] static std::expected<std::unique_ptr<File>, Error> OpenFd(const std::string& path, int flags,
                                                                          uint32_t mode) {
    for (;;) {
      int fd = ::open(path.c_str(), PosixFlags(flags), static_cast<mode_t>(mode));
      if (fd >= 0) return std::make_unique<OsFile>(fd, path);
      if (errno != EINTR) return std::unexpected(PathError("open", path, errno));
    }
  }

  // The lstat keeps a device from being opened at all; O_NOFOLLOW and the fstat after the
  // open catch whatever took the file's place in between.
  [[nodiscard]] static std::expected<std::unique_ptr<File>, Error> OpenRegular(const std::string& path, int flags,
                                                                               uint32_t mode) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return std::unexpected(NotRegularError("open", path));
    } else if (errno != ENOENT || !(flags & kCreate)) {
      return std::unexpected(PathError("open", path, errno));
    }
    auto file = OpenFd(path, flags, mode);
    if (!file) {
      // ELOOP comes from O_NOFOLLOW when a link took the file's place. ENXIO comes from O_NONBLOCK
      // on a write-only FIFO open with no reader. Both are reported as not a regular file.
      if (ErrnoOf(file.error()) == ELOOP || ErrnoOf(file.error()) == ENXIO) {
        return std::unexpected(NotRegularError("open", path));
      }
      return file;
    }
    // Checks the object actually opened. On failure the OsFile is destroyed on return, which
    // closes the descriptor.
    if (::fstat((*file)->Fd(), &st) != 0) return std::unexpected(PathError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(NotRegularError("open", path));
    return file;
  }
};

}  // namespace

FileSystem& OsFileSystem() {
  // Built once, thread-safely, on first use and shared by every caller. It holds no state of its
  // own.
  static PosixFileSystem fs;
  return fs;
}

}  // namespace base

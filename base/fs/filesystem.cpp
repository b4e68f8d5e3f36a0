// What every FileSystem and File shares: the defaults of optional operations and helpers
// built on the interface alone.
#include "base/fs/filesystem.h"

#include <cerrno>

namespace base {

Error File::Chmod(uint32_t) { return PathError("chmod", Path(), ENOTSUP); }

Error File::Chown(int64_t, int64_t) { return PathError("chown", Path(), ENOTSUP); }

Error FileSystem::SetModTime(const std::string& path, int64_t) { return PathError("utimes", path, ENOTSUP); }

Error FileSystem::SyncDir(const std::string&) { return {}; }

[[nodiscard]] std::expected<std::unique_ptr<File>, Error> CreateRegularFile(FileSystem& fs, const std::string& path,
                                                                            int flags, uint32_t mode) {
  flags |= kCreate | kRegularOnly;
  auto file = fs.OpenFile(path, flags, mode);
  if (file || !Is(file.error(), ErrNotRegular)) return file;
  if (fs.Remove(path)) return file;
  return fs.OpenFile(path, flags, mode);
}

}  // namespace base

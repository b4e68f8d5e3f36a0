#include "dropslot/group_shared.h"

#include "base/fs/filesystem_wrapper.h"

namespace dropslot {
namespace {

constexpr uint32_t kGroupReadWrite = 0060;

class GroupSharedFile : public base::FileWrapper {
 public:
  using FileWrapper::FileWrapper;
  base::Error Chmod(uint32_t mode) override { return target().Chmod(mode | kGroupReadWrite); }
};

class GroupSharedFileSystem : public base::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;

  [[nodiscard]] std::expected<std::unique_ptr<base::File>, base::Error> OpenFile(const std::string& path, int flags,
                                                                                 uint32_t mode) override {
    auto file = target().OpenFile(path, flags, mode);
    if (!file || (flags & base::kCreate) == 0) return file;
    // The umask took the bits off a file made now; one found is given them by its owner.
    if (auto info = (*file)->Stat(); info && (info->mode & kGroupReadWrite) != kGroupReadWrite) {
      (*file)->Chmod(info->mode | kGroupReadWrite).IgnoreError();
    }
    return std::make_unique<GroupSharedFile>(std::move(*file));
  }
};

// Forwards every call: the filesystem for a directory that is not shared.
class Unchanged : public base::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
};

}  // namespace

std::unique_ptr<base::FileSystem> forDirectory(base::FileSystem& fs, const std::string& dir) {
  auto info = fs.Stat(dir);
  if (info && (info->mode & 0020) != 0) return std::make_unique<GroupSharedFileSystem>(fs);
  return std::make_unique<Unchanged>(fs);
}

}  // namespace dropslot

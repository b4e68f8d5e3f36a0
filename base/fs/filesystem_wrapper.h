// Forwarding bases for a filesystem or a file that changes a few calls of another one (one
// that injects faults, one that records writes): a subclass overrides only what it changes,
// and every other call reaches the target unchanged, so a call added to the seam is forwarded
// in one place instead of in every wrapper.
#pragma once

#include <memory>
#include <utility>

#include "base/fs/filesystem.h"

namespace base {

class FileWrapper : public File {
 public:
  explicit FileWrapper(std::unique_ptr<File> target) : target_(std::move(target)) {}

  File& target() const { return *target_; }

  IoResult Read(std::span<char> buf) override { return target_->Read(buf); }
  IoResult Write(std::string_view data) override { return target_->Write(data); }
  [[nodiscard]] std::expected<int64_t, Error> Seek(int64_t offset, Whence whence) override {
    return target_->Seek(offset, whence);
  }
  Error Sync() override { return target_->Sync(); }
  Error Truncate(int64_t size) override { return target_->Truncate(size); }
  [[nodiscard]] std::expected<FileInfo, Error> Stat() override { return target_->Stat(); }
  Error Chmod(uint32_t mode) override { return target_->Chmod(mode); }
  Error Chown(int64_t uid, int64_t gid) override { return target_->Chown(uid, gid); }
  Error Close() override { return target_->Close(); }
  const std::string& Path() const override { return target_->Path(); }
  int Fd() const override { return target_->Fd(); }

 private:
  std::unique_ptr<File> target_;
};

// Files opened through it are the target's own; a subclass that changes file calls wraps
// them in a FileWrapper of its own in Open and OpenFile.
class FileSystemWrapper : public FileSystem {
 public:
  // target must outlive this object.
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  FileSystem& target() const { return target_; }

  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> Open(const std::string& path) override {
    return target_.Open(path);
  }
  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> OpenFile(const std::string& path, int flags,
                                                                     uint32_t mode) override {
    return target_.OpenFile(path, flags, mode);
  }
  [[nodiscard]] std::expected<FileInfo, Error> Stat(const std::string& path) override { return target_.Stat(path); }
  [[nodiscard]] std::expected<std::string, Error> ReadFile(const std::string& path) override {
    return target_.ReadFile(path);
  }
  Error Remove(const std::string& path) override { return target_.Remove(path); }
  Error Rename(const std::string& from, const std::string& to) override { return target_.Rename(from, to); }
  Error MkdirAll(const std::string& path, uint32_t mode) override { return target_.MkdirAll(path, mode); }
  [[nodiscard]] std::expected<std::vector<std::string>, Error> ReadDir(const std::string& path) override {
    return target_.ReadDir(path);
  }
  Error SetModTime(const std::string& path, int64_t mtime_unix) override {
    return target_.SetModTime(path, mtime_unix);
  }
  [[nodiscard]] std::expected<FileInfo, Error> Lstat(const std::string& path) override { return target_.Lstat(path); }
  Error SyncDir(const std::string& path) override { return target_.SyncDir(path); }

 private:
  FileSystem& target_;
};

}  // namespace base

// A FileSystem wrapper that counts every call, forwards it to another filesystem and makes
// chosen calls fail, so that tests can show what each failure leaves behind (a disk that fails
// the third write). Files opened through it are wrapped too, so their calls are counted and
// can fail.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/fs/filesystem_wrapper.h"

namespace base {

// Every operation that can be counted and failed.
enum class FsOp {
  kOpen,
  kOpenFile,
  kStat,
  kReadFile,
  kRemove,
  kRename,
  kMkdirAll,
  kReadDir,  // on the filesystem
  kRead,
  kWrite,
  kSeek,
  kSync,
  kTruncate,
  kFileStat,
  kClose,
  kChmod,
  kChown,  // on an open file
};
inline constexpr FsOp kAllFsOps[] = {FsOp::kOpen,   FsOp::kOpenFile, FsOp::kStat,     FsOp::kReadFile, FsOp::kRemove,
                                     FsOp::kRename, FsOp::kMkdirAll, FsOp::kReadDir,  FsOp::kRead,     FsOp::kWrite,
                                     FsOp::kSeek,   FsOp::kSync,     FsOp::kTruncate, FsOp::kFileStat, FsOp::kClose,
                                     FsOp::kChmod,  FsOp::kChown};
std::string_view FsOpName(FsOp op);  // "open", "openfile", "write", "filestat", ...

// The identity of the default injected error, whose text is "<op name> <path>: injected fault"
// ("rename <from> <to>: injected fault" for a rename); it also carries errno EIO (ErrnoOf).
extern const Error ErrInjectedFault;  // "injected fault"

class FaultyFileSystem : public FileSystemWrapper {
 public:
  // inner must outlive this object and every file opened through it.
  explicit FaultyFileSystem(FileSystem& inner);
  ~FaultyFileSystem() override;

  // The n-th call (1-based, counted since construction or Reset) of op fails with err and
  // does not reach the inner filesystem. Without an err, an error with the text
  // "<op name> <path>: injected fault" is used. A Close made to fail still closes the inner
  // file (as close(2) releases the descriptor even when it reports an error), so nothing leaks
  // and later calls on the file fail as calls on a closed file do.
  void FailNth(FsOp op, int n, Error err = {});
  // The n-th Write passes only its first keep bytes to the inner file and returns that count
  // with err; an empty err makes a silent short write. A FailNth of the same Write wins.
  void ShortWriteNth(int n, size_t keep, Error err = {});
  // The n-th call of op throws std::bad_alloc, as an allocation that fails on its way does,
  // and does not reach the inner filesystem.
  void OutOfMemoryNth(FsOp op, int n);
  // How many calls of op were made (failed ones included).
  int Calls(FsOp op) const;
  // Forgets the counts and the planned faults.
  void Reset();

  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> Open(const std::string& path) override;
  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> OpenFile(const std::string& path, int flags,
                                                                     uint32_t mode) override;
  [[nodiscard]] std::expected<FileInfo, Error> Stat(const std::string& path) override;
  [[nodiscard]] std::expected<std::string, Error> ReadFile(const std::string& path) override;
  Error Remove(const std::string& path) override;
  Error Rename(const std::string& from, const std::string& to) override;
  Error MkdirAll(const std::string& path, uint32_t mode) override;
  [[nodiscard]] std::expected<std::vector<std::string>, Error> ReadDir(const std::string& path) override;

  struct State;  // shared with the files it opened

 private:
  std::shared_ptr<State> state_;
};

}  // namespace base

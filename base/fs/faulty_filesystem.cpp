/*
 * Wraps a file system so that tests can make chosen calls fail, write short or throw
 * std::bad_alloc. The file system and every file it opens share one State behind a mutex. Each
 * wrapped call first asks State::Count, which raises that operation's counter and returns any
 * fault planned for that call number in place of the target's result. Plans are keyed by the
 * operation and a 1-based call number. FailNth, ShortWriteNth and OutOfMemoryNth set them, Calls
 * reads the counts, and Reset clears both.
 */
#include "base/fs/faulty_filesystem.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <utility>

namespace base {

const Error ErrInjectedFault = Error::New("injected fault");

// Names the operation in injected error texts. "unknown" covers a value outside the enumerators.
std::string_view FsOpName(FsOp op) {
  switch (op) {
    case FsOp::kOpen:
      return "open";
    case FsOp::kOpenFile:
      return "openfile";
    case FsOp::kStat:
      return "stat";
    case FsOp::kReadFile:
      return "readfile";
    case FsOp::kRemove:
      return "remove";
    case FsOp::kRename:
      return "rename";
    case FsOp::kMkdirAll:
      return "mkdirall";
    case FsOp::kReadDir:
      return "readdir";
    case FsOp::kRead:
      return "read";
    case FsOp::kWrite:
      return "write";
    case FsOp::kSeek:
      return "seek";
    case FsOp::kSync:
      return "sync";
    case FsOp::kTruncate:
      return "truncate";
    case FsOp::kFileStat:
      return "filestat";
    case FsOp::kClose:
      return "close";
    case FsOp::kChmod:
      return "chmod";
    case FsOp::kChown:
      return "chown";
  }
  return "unknown";
}

// Held through shared_ptr by the file system and by each FaultyFile, so the counters and plans
// live as long as any holder.
struct FaultyFileSystem::State {
  struct ShortWrite {
    // keep is the most bytes passed on to the target. err is returned along with the count
    // written.
    size_t keep;
    Error err;
  };

  // Counts the call and returns the error planned for it, if any; for a Write without one,
  // also the short write planned for it.
  std::optional<Error> Count(FsOp op, std::string_view path, std::optional<ShortWrite>* short_write = nullptr) {
    std::lock_guard lock(mu);
    // Counters start at zero, so an operation's first call is n == 1. The count rises even when
    // the call then fails or throws.
    int n = ++calls[static_cast<size_t>(op)];
    // Out-of-memory is checked first, so a call planned for both throws rather than returning its
    // error.
    if (out_of_memory.contains({op, n})) throw std::bad_alloc();
    auto it = failures.find({op, n});
    if (it == failures.end()) {
      // A short write applies only when no failure is planned for this call, and only for callers
      // passing short_write, which here is just Write.
      if (short_write) {
        auto sw = short_writes.find(n);
        if (sw != short_writes.end()) *short_write = sw->second;
      }
      return std::nullopt;
    }
    // A non-empty planned error is returned as given. An empty one builds the default: the third
    // write to "a.txt" gives "write a.txt: injected fault".
    if (it->second) return it->second;
    std::string text = std::string(FsOpName(op)) + " " + std::string(path) + ": injected fault";
    // It stands for an I/O error of the system, so callers that decide on errno see one.
    auto node =
        std::make_shared<const ErrorNode>(std::move(text), std::vector<Error>{ErrInjectedFault, ErrnoError(EIO)});
    return Error::FromNode(std::move(node));
  }

  // Count, Calls, Reset and the planning methods all take this lock.
  mutable std::mutex mu;
  int calls[std::size(kAllFsOps)] = {};
  std::map<std::pair<FsOp, int>, Error> failures;  // an empty Error: the default one
  // Keyed by write number alone, counted across every file of this file system.
  std::map<int, ShortWrite> short_writes;
  std::set<std::pair<FsOp, int>> out_of_memory;
};

namespace {

using State = FaultyFileSystem::State;

class FaultyFile final : public FileWrapper {
 public:
  FaultyFile(std::shared_ptr<State> state, std::unique_ptr<File> target)
      : FileWrapper(std::move(target)), state_(std::move(state)) {}

  IoResult Read(std::span<char> buf) override {
    if (auto err = state_->Count(FsOp::kRead, Path())) return {0, *err};
    return target().Read(buf);
  }

  IoResult Write(std::string_view data) override {
    std::optional<State::ShortWrite> short_write;
    if (auto err = state_->Count(FsOp::kWrite, Path(), &short_write)) return {0, *err};
    if (!short_write) return target().Write(data);
    // Only the first keep bytes reach the target: keep 3 of "hello" writes "hel" and returns n 3
    // with the planned error.
    IoResult r = target().Write(data.substr(0, std::min(short_write->keep, data.size())));
    if (r.err) return r;  // the inner file's own failure says more than the planned one
    return {r.n, short_write->err};
  }

  [[nodiscard]] std::expected<int64_t, Error> Seek(int64_t offset, Whence whence) override {
    if (auto err = state_->Count(FsOp::kSeek, Path())) return std::unexpected(*err);
    return target().Seek(offset, whence);
  }

  Error Sync() override {
    if (auto err = state_->Count(FsOp::kSync, Path())) return *err;
    return target().Sync();
  }

  Error Truncate(int64_t size) override {
    if (auto err = state_->Count(FsOp::kTruncate, Path())) return *err;
    return target().Truncate(size);
  }

  [[nodiscard]] std::expected<FileInfo, Error> Stat() override {
    if (auto err = state_->Count(FsOp::kFileStat, Path())) return std::unexpected(*err);
    return target().Stat();
  }

  Error Chmod(uint32_t mode) override {
    if (auto err = state_->Count(FsOp::kChmod, Path())) return *err;
    return target().Chmod(mode);
  }

  Error Chown(int64_t uid, int64_t gid) override {
    if (auto err = state_->Count(FsOp::kChown, Path())) return *err;
    return target().Chown(uid, gid);
  }

  Error Close() override {
    // The target is still closed on an injected failure, so the real file does not stay open. Its
    // own result is dropped.
    if (auto err = state_->Count(FsOp::kClose, Path())) {
      target().Close().IgnoreError();
      return *err;
    }
    return target().Close();
  }

  // Path and Fd are the target's, and are not counted.

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

FaultyFileSystem::FaultyFileSystem(FileSystem& inner) : FileSystemWrapper(inner), state_(std::make_shared<State>()) {}

FaultyFileSystem::~FaultyFileSystem() = default;

void FaultyFileSystem::FailNth(FsOp op, int n, Error err) {
  std::lock_guard lock(state_->mu);
  // A later plan for the same call replaces the earlier one.
  state_->failures[{op, n}] = std::move(err);
}

void FaultyFileSystem::ShortWriteNth(int n, size_t keep, Error err) {
  std::lock_guard lock(state_->mu);
  state_->short_writes[n] = State::ShortWrite{keep, std::move(err)};
}

void FaultyFileSystem::OutOfMemoryNth(FsOp op, int n) {
  std::lock_guard lock(state_->mu);
  // A set, so planning the same call twice changes nothing.
  state_->out_of_memory.insert({op, n});
}

int FaultyFileSystem::Calls(FsOp op) const {
  std::lock_guard lock(state_->mu);
  return state_->calls[static_cast<size_t>(op)];
}

// After this, the next call of each operation is number 1 again, for files already open as well.
void FaultyFileSystem::Reset() {
  std::lock_guard lock(state_->mu);
  for (int& c : state_->calls) c = 0;
  state_->failures.clear();
  state_->short_writes.clear();
  state_->out_of_memory.clear();
}

[[nodiscard]] std::expected<std::unique_ptr<File>, Error> FaultyFileSystem::Open(const std::string& path) {
  if (auto err = state_->Count(FsOp::kOpen, path)) return std::unexpected(*err);
  auto file = target().Open(path);
  // The target's failure passes through unwrapped.
  if (!file) return file;
  return std::make_unique<FaultyFile>(state_, std::move(*file));
}

[[nodiscard]] std::expected<std::unique_ptr<File>, Error> FaultyFileSystem::OpenFile(const std::string& path, int flags,
                                                                                     uint32_t mode) {
  if (auto err = state_->Count(FsOp::kOpenFile, path)) return std::unexpected(*err);
  auto file = target().OpenFile(path, flags, mode);
  if (!file) return file;
  return std::make_unique<FaultyFile>(state_, std::move(*file));
}

[[nodiscard]] std::expected<FileInfo, Error> FaultyFileSystem::Stat(const std::string& path) {
  if (auto err = state_->Count(FsOp::kStat, path)) return std::unexpected(*err);
  return target().Stat(path);
}

[[nodiscard]] std::expected<std::string, Error> FaultyFileSystem::ReadFile(const std::string& path) {
  if (auto err = state_->Count(FsOp::kReadFile, path)) return std::unexpected(*err);
  return target().ReadFile(path);
}

Error FaultyFileSystem::Remove(const std::string& path) {
  if (auto err = state_->Count(FsOp::kRemove, path)) return *err;
  return target().Remove(path);
}

Error FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  // Counted once, with both paths joined by a space in the error text.
  if (auto err = state_->Count(FsOp::kRename, from + " " + to)) return *err;
  return target().Rename(from, to);
}

Error FaultyFileSystem::MkdirAll(const std::string& path, uint32_t mode) {
  if (auto err = state_->Count(FsOp::kMkdirAll, path)) return *err;
  return target().MkdirAll(path, mode);
}

[[nodiscard]] std::expected<std::vector<std::string>, Error> FaultyFileSystem::ReadDir(const std::string& path) {
  if (auto err = state_->Count(FsOp::kReadDir, path)) return std::unexpected(*err);
  return target().ReadDir(path);
}

}  // namespace base

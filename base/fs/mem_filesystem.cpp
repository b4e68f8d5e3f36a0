// The in-memory filesystem: a tree of shared nodes under one mutex.
//
// A path is walked element by element, as the kernel walks it, rather than cleaned lexically
// first: "/q/missing/.." must fail with ENOENT and "/q/file/." with ENOTDIR, as they do on the
// operating system, where CleanPath would turn both into existing paths. Without symbolic
// links the walk gives the cleaned path's result wherever every element exists.
//
// Each errno below is the one Linux gives for the same call; the contract tests run the same
// cases against both filesystems.
#include "base/fs/mem_filesystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

namespace base {
namespace {

struct Node {
  bool is_dir = false;
  uint32_t mode = 0;
  uint32_t uid = 0, gid = 0;  // root's, until changed
  int64_t mtime = 0;
  std::string data;                                       // a file's bytes
  std::map<std::string, std::shared_ptr<Node>> children;  // a directory's entries
};

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

std::shared_ptr<Node> NewNode(bool is_dir, uint32_t mode) {
  auto node = std::make_shared<Node>();
  node->is_dir = is_dir;
  node->mode = mode & 07777;
  node->mtime = Now();
  return node;
}

FileInfo InfoOf(const Node& node) {
  return FileInfo{
      node.is_dir ? 0 : static_cast<int64_t>(node.data.size()), node.mode, node.is_dir, node.mtime, node.uid, node.gid};
}

// Shared by the filesystem and every file opened on it, so that open files outlive both the
// names they were opened under and the filesystem object itself.
struct State {
  std::mutex mu;
  std::shared_ptr<Node> root = NewNode(true, 0755);
};

// Where a path leads: the directory holding its last element and that element's name, the
// node there if any, and whether the path ended in "/". A path whose last element is not a
// name ("/", ".", "..") has an empty name and leads to a directory.
struct Place {
  int err = 0;  // errno of the walk; the rest is unset when it is not 0
  std::shared_ptr<Node> dir;
  std::string name;
  std::shared_ptr<Node> node;
  bool trailing_slash = false;
  std::string last;                          // the last element as written ("", ".", "..", a name)
  std::vector<std::shared_ptr<Node>> chain;  // the directories walked through, root first
};

// Relative paths start at the root: the in-memory filesystem has no working directory.
Place Walk(const State& state, std::string_view path) {
  Place p;
  if (path.empty()) {
    p.err = ENOENT;
    return p;
  }
  if (path.find('\0') != std::string_view::npos) {  // as the OS refuses such a path
    p.err = EINVAL;
    return p;
  }
  std::vector<std::string_view> elems;
  for (size_t i = 0; i < path.size();) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    if (end > i) elems.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  p.trailing_slash = path.back() == '/' && !elems.empty();
  p.chain.push_back(state.root);
  for (size_t k = 0; k + 1 < elems.size(); ++k) {
    std::string_view e = elems[k];
    if (e == ".") continue;
    if (e == "..") {
      if (p.chain.size() > 1) p.chain.pop_back();
      continue;
    }
    const auto& children = p.chain.back()->children;
    auto it = children.find(std::string(e));
    if (it == children.end()) {
      p.err = ENOENT;
      return p;
    }
    if (!it->second->is_dir) {
      p.err = ENOTDIR;
      return p;
    }
    p.chain.push_back(it->second);
  }
  std::string_view last = elems.empty() ? std::string_view() : elems.back();
  p.last = std::string(last);
  if (last.empty() || last == "." || last == "..") {
    if (last == ".." && p.chain.size() > 1) p.chain.pop_back();
    p.node = p.chain.back();
    p.dir = p.chain.size() > 1 ? p.chain[p.chain.size() - 2] : p.chain.back();
    return p;
  }
  p.dir = p.chain.back();
  p.name = std::string(last);
  auto it = p.dir->children.find(p.name);
  if (it != p.dir->children.end()) p.node = it->second;
  return p;
}

// The errno of a lookup that needs an existing entry, or 0.
int MustExist(const Place& p) {
  if (p.err != 0) return p.err;
  if (!p.node) return ENOENT;
  if (p.trailing_slash && !p.node->is_dir) return ENOTDIR;
  return 0;
}

class MemFile final : public File {
 public:
  MemFile(std::shared_ptr<State> state, std::shared_ptr<Node> node, std::string path, bool readable, bool writable,
          bool append)
      : state_(std::move(state)),
        node_(std::move(node)),
        path_(std::move(path)),
        readable_(readable),
        writable_(writable),
        append_(append) {}

  IoResult Read(std::span<char> buf) override {
    std::lock_guard lock(state_->mu);
    if (closed_) return {0, PathError("read", path_, EBADF)};
    if (buf.empty()) return {0, {}};  // as the OS file does, before any other check
    if (!readable_) return {0, PathError("read", path_, EBADF)};
    if (node_->is_dir) return {0, PathError("read", path_, EISDIR)};
    const std::string& data = node_->data;
    if (offset_ >= static_cast<int64_t>(data.size())) return {0, ErrEOF};
    size_t n = std::min(buf.size(), data.size() - static_cast<size_t>(offset_));
    std::memcpy(buf.data(), data.data() + offset_, n);
    offset_ += static_cast<int64_t>(n);
    return {n, {}};
  }

  IoResult Write(std::string_view data) override {
    std::lock_guard lock(state_->mu);
    if (closed_ || !writable_) return {0, PathError("write", path_, EBADF)};
    std::string& bytes = node_->data;
    if (append_) offset_ = static_cast<int64_t>(bytes.size());
    size_t at = static_cast<size_t>(offset_);
    if (at + data.size() > bytes.size()) bytes.resize(at + data.size(), '\0');
    bytes.replace(at, data.size(), data);
    offset_ += static_cast<int64_t>(data.size());
    node_->mtime = Now();
    return {data.size(), {}};
  }

  [[nodiscard]] std::expected<int64_t, Error> Seek(int64_t offset, Whence whence) override {
    std::lock_guard lock(state_->mu);
    if (closed_) return std::unexpected(PathError("seek", path_, EBADF));
    int64_t base = whence == Whence::kStart ? 0 : whence == Whence::kCurrent ? offset_ : InfoOf(*node_).size;
    int64_t at = base + offset;
    if (at < 0) return std::unexpected(PathError("seek", path_, EINVAL));
    offset_ = at;
    return at;
  }

  Error Sync() override {
    std::lock_guard lock(state_->mu);
    if (closed_) return PathError("sync", path_, EBADF);
    return {};
  }

  Error Truncate(int64_t size) override {
    std::lock_guard lock(state_->mu);
    if (closed_) return PathError("truncate", path_, EBADF);
    // Linux's ftruncate reports a descriptor not open for writing as EINVAL, not EBADF.
    if (!writable_ || size < 0) return PathError("truncate", path_, EINVAL);
    node_->data.resize(static_cast<size_t>(size), '\0');
    node_->mtime = Now();
    return {};
  }

  [[nodiscard]] std::expected<FileInfo, Error> Stat() override {
    std::lock_guard lock(state_->mu);
    if (closed_) return std::unexpected(PathError("stat", path_, EBADF));
    return InfoOf(*node_);
  }

  Error Chmod(uint32_t mode) override {
    std::lock_guard lock(state_->mu);
    if (closed_) return PathError("chmod", path_, EBADF);
    node_->mode = mode & 07777;
    return {};
  }

  Error Chown(int64_t uid, int64_t gid) override {
    std::lock_guard lock(state_->mu);
    if (closed_) return PathError("chown", path_, EBADF);
    if (uid != -1) node_->uid = static_cast<uint32_t>(uid);
    if (gid != -1) node_->gid = static_cast<uint32_t>(gid);
    return {};
  }

  Error Close() override {
    std::lock_guard lock(state_->mu);
    if (closed_) return PathError("close", path_, EBADF);
    closed_ = true;
    return {};
  }

  const std::string& Path() const override { return path_; }
  int Fd() const override { return -1; }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<Node> node_;
  const std::string path_;
  const bool readable_;
  const bool writable_;
  const bool append_;
  int64_t offset_ = 0;
  bool closed_ = false;
};

class MemFileSystem final : public FileSystem {
 public:
  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> Open(const std::string& path) override {
    return OpenFile(path, kReadOnly, 0);
  }

  [[nodiscard]] std::expected<std::unique_ptr<File>, Error> OpenFile(const std::string& path, int flags,
                                                                     uint32_t mode) override {
    std::lock_guard lock(state_->mu);
    // Every node that is not a directory is a regular file here.
    if (flags & kRegularOnly) {
      Place p = Walk(*state_, path);
      if (p.err == 0 && p.node && p.node->is_dir) return std::unexpected(NotRegularError("open", path));
    }
    std::shared_ptr<Node> node;
    if (int e = OpenLocked(path, flags, mode, node)) return std::unexpected(PathError("open", path, e));
    // kWriteOnly wins over kReadWrite when both are given, as in the OS filesystem.
    bool writable = (flags & (kWriteOnly | kReadWrite)) != 0;
    bool readable = (flags & kWriteOnly) == 0;
    return std::make_unique<MemFile>(state_, std::move(node), path, readable, writable, (flags & kAppend) != 0);
  }

  [[nodiscard]] std::expected<FileInfo, Error> Stat(const std::string& path) override {
    std::lock_guard lock(state_->mu);
    Place p = Walk(*state_, path);
    if (int e = MustExist(p)) return std::unexpected(PathError("stat", path, e));
    return InfoOf(*p.node);
  }

  // Fails as the OS filesystem's Open followed by reads does.
  [[nodiscard]] std::expected<std::string, Error> ReadFile(const std::string& path) override {
    std::lock_guard lock(state_->mu);
    std::shared_ptr<Node> node;
    if (int e = OpenLocked(path, kReadOnly, 0, node)) return std::unexpected(PathError("open", path, e));
    if (node->is_dir) return std::unexpected(PathError("read", path, EISDIR));
    return node->data;
  }

  Error Remove(const std::string& path) override {
    std::lock_guard lock(state_->mu);
    Place p = Walk(*state_, path);
    if (p.err != 0) return PathError("remove", path, p.err);
    if (p.name.empty()) {
      // What rmdir says once unlink has refused a directory.
      int e = p.last == "." ? EINVAL : p.last == ".." ? ENOTEMPTY : EBUSY;
      return PathError("remove", path, e);
    }
    if (int e = MustExist(p)) return PathError("remove", path, e);
    if (p.node->is_dir && !p.node->children.empty()) return PathError("remove", path, ENOTEMPTY);
    p.dir->children.erase(p.name);
    p.dir->mtime = Now();
    return {};
  }

  // The checks come in the order Linux's renameat2 makes them.
  Error Rename(const std::string& from, const std::string& to) override {
    std::lock_guard lock(state_->mu);
    Place src = Walk(*state_, from);
    if (src.err != 0) return LinkError("rename", from, to, src.err);
    Place dst = Walk(*state_, to);
    if (dst.err != 0) return LinkError("rename", from, to, dst.err);
    if (!src.node) return LinkError("rename", from, to, ENOENT);
    if (src.name.empty() || dst.name.empty()) return LinkError("rename", from, to, EBUSY);
    if (!src.node->is_dir && (src.trailing_slash || dst.trailing_slash)) {
      return LinkError("rename", from, to, ENOTDIR);
    }
    for (const auto& dir : dst.chain) {
      if (dir == src.node) return LinkError("rename", from, to, EINVAL);  // into itself
    }
    if (dst.node == src.node) return {};
    if (dst.node) {
      if (src.node->is_dir && !dst.node->is_dir) return LinkError("rename", from, to, ENOTDIR);
      if (!src.node->is_dir && dst.node->is_dir) return LinkError("rename", from, to, EISDIR);
      if (dst.node->is_dir && !dst.node->children.empty()) {
        return LinkError("rename", from, to, ENOTEMPTY);
      }
    }
    std::shared_ptr<Node> node = src.node;
    src.dir->children.erase(src.name);
    dst.dir->children[dst.name] = std::move(node);
    src.dir->mtime = dst.dir->mtime = Now();
    return {};
  }

  Error MkdirAll(const std::string& path, uint32_t mode) override {
    std::lock_guard lock(state_->mu);
    return MkdirAllLocked(path, mode);
  }

  Error SetModTime(const std::string& path, int64_t mtime_unix) override {
    std::lock_guard lock(state_->mu);
    Place p = Walk(*state_, path);
    if (int e = MustExist(p)) return PathError("utimes", path, e);
    p.node->mtime = mtime_unix;
    return {};
  }

  [[nodiscard]] std::expected<std::vector<std::string>, Error> ReadDir(const std::string& path) override {
    std::lock_guard lock(state_->mu);
    Place p = Walk(*state_, path);
    if (int e = MustExist(p)) return std::unexpected(PathError("readdir", path, e));
    if (!p.node->is_dir) return std::unexpected(PathError("readdir", path, ENOTDIR));
    std::vector<std::string> names;
    for (const auto& [name, node] : p.node->children) names.push_back(name);  // a map: in byte order
    return names;
  }

 private:
  // Returns the errno of open(2) with these flags, or 0 with the node opened.
  int OpenLocked(const std::string& path, int flags, uint32_t mode, std::shared_ptr<Node>& out) {
    Place p = Walk(*state_, path);
    if (p.err != 0) return p.err;
    const bool create = (flags & kCreate) != 0;
    if (p.node) {
      if (create && (flags & kExclusive)) return EEXIST;
      if (p.node->is_dir) {
        if (create || (flags & (kWriteOnly | kReadWrite | kTruncate))) return EISDIR;
      } else {
        if (create && p.trailing_slash) return EISDIR;
        if (p.trailing_slash) return ENOTDIR;
        // Linux cuts the file even when it is opened read-only.
        if (flags & kTruncate) {
          p.node->data.clear();
          p.node->mtime = Now();
        }
      }
      out = p.node;
      return 0;
    }
    if (!create) return ENOENT;
    if (p.trailing_slash) return EISDIR;
    out = NewNode(false, mode);
    p.dir->children[p.name] = out;
    p.dir->mtime = out->mtime;
    return 0;
  }

  // mkdir(2).
  int MkdirLocked(std::string_view path, uint32_t mode) {
    Place p = Walk(*state_, path);
    if (p.err != 0) return p.err;
    if (p.node) return EEXIST;
    auto dir = NewNode(true, mode);
    p.dir->children[p.name] = dir;
    p.dir->mtime = dir->mtime;
    return 0;
  }

  // The OS filesystem's algorithm step by step, so that both fail alike: the path when it is
  // a directory already, else its parent made first, then the path itself.
  Error MkdirAllLocked(const std::string& path, uint32_t mode) {
    Place p = Walk(*state_, path);
    if (MustExist(p) == 0) {
      if (p.node->is_dir) return {};
      return PathError("mkdir", path, ENOTDIR);
    }
    size_t slash = path.find_last_of('/');
    while (slash != std::string::npos && slash > 0 && path[slash - 1] == '/') --slash;
    if (slash != std::string::npos && slash > 0) {
      if (Error err = MkdirAllLocked(path.substr(0, slash), mode)) return err;
    }
    if (int e = MkdirLocked(path, mode)) {
      Place again = Walk(*state_, path);
      if (MustExist(again) == 0 && again.node->is_dir) return {};
      return PathError("mkdir", path, e);
    }
    return {};
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::unique_ptr<FileSystem> NewMemFileSystem() { return std::make_unique<MemFileSystem>(); }

}  // namespace base

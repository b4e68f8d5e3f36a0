// Test support for the runner's tests: the replaceable operations put back after each test,
// a filesystem that records every write, and work done in a child process, where changing
// the priorities or the cgroups cannot touch the test process.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs/filesystem.h"
#include "base/fs/filesystem_wrapper.h"
#include "base/fs/mem_filesystem.h"
#include "calmexec/operations.h"
#include "calmexec/os.h"
#include "calmexec/syslog.h"
#include "testing/child_deadline.h"
#include "testing/run_process.h"

namespace calmexec {

// Saves the program-wide operations and tables, and restores them on destruction.
class OperationsOverride {
 public:
  OperationsOverride()
      : fileSystem_(fileSystem),
        cgroupHierarchy_(cgroupHierarchy),
        unifiedHierarchyMounted_(unifiedHierarchyMounted),
        cgroupV1Mounted_(cgroupV1Mounted),
        lsblkOutput_(lsblkOutput),
        runCmd_(runCmd),
        execCmd_(execCmd),
        osRelease_(osRelease),
        syslogSocketPaths_(syslogSocketPaths) {}
  ~OperationsOverride() {
    fileSystem = fileSystem_;
    cgroupHierarchy = cgroupHierarchy_;
    unifiedHierarchyMounted = unifiedHierarchyMounted_;
    cgroupV1Mounted = cgroupV1Mounted_;
    lsblkOutput = lsblkOutput_;
    runCmd = runCmd_;
    execCmd = execCmd_;
    osRelease = osRelease_;
    // The log may still point at a writer of the test that is ending.
    syslogSocketPaths = {};
    logToSyslog("calmexec", discarded_);
    syslogSocketPaths = syslogSocketPaths_;
  }

 private:
  base::FileSystem* fileSystem_;
  decltype(cgroupHierarchy) cgroupHierarchy_;
  decltype(unifiedHierarchyMounted) unifiedHierarchyMounted_;
  decltype(cgroupV1Mounted) cgroupV1Mounted_;
  decltype(lsblkOutput) lsblkOutput_;
  decltype(runCmd) runCmd_;
  decltype(execCmd) execCmd_;
  decltype(osRelease) osRelease_;
  std::vector<std::string> syslogSocketPaths_;
  static inline base::StringWriter discarded_;
};

inline void WriteFile(base::FileSystem& fs, const std::string& path, const std::string& data) {
  ASSERT_TRUE(fs.MkdirAll(path.substr(0, path.rfind('/')), 0755).ok());
  auto file = fs.OpenFile(path, base::kWriteOnly | base::kCreate | base::kTruncate, 0644);
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  ASSERT_TRUE(base::WriteAll(**file, data).ok());
  ASSERT_TRUE((*file)->Close().ok());
}

// An in-memory filesystem that records each Write call as "path: data", in order.
class RecordingFileSystem : public base::FileSystemWrapper {
 public:
  RecordingFileSystem() : RecordingFileSystem(base::NewMemFileSystem()) {}

  const std::vector<std::string>& writes() const { return writes_; }
  // The writes after the first n, for a test that looks only at what one step wrote.
  std::vector<std::string> WritesSince(size_t n) const {
    return {writes_.begin() + static_cast<std::ptrdiff_t>(n), writes_.end()};
  }

  [[nodiscard]] std::expected<std::unique_ptr<base::File>, base::Error> OpenFile(const std::string& path, int flags,
                                                                                 uint32_t mode) override {
    auto file = FileSystemWrapper::OpenFile(path, flags, mode);
    if (!file) return file;
    return std::make_unique<RecordingFile>(std::move(*file), writes_);
  }

 private:
  explicit RecordingFileSystem(std::unique_ptr<base::FileSystem> mem) : FileSystemWrapper(*mem), mem_(std::move(mem)) {}

  class RecordingFile : public base::FileWrapper {
   public:
    RecordingFile(std::unique_ptr<base::File> target, std::vector<std::string>& writes)
        : FileWrapper(std::move(target)), writes_(writes) {}
    base::IoResult Write(std::string_view data) override {
      writes_.push_back(Path() + ": " + std::string(data));
      return FileWrapper::Write(data);
    }

   private:
    std::vector<std::string>& writes_;
  };

  std::unique_ptr<base::FileSystem> mem_;
  std::vector<std::string> writes_;
};

// The unified hierarchy at /sys/fs/cgroup in memory, as the kernel shows it to the runner:
// every cgroup's cgroup.controllers lists what its parent's cgroup.subtree_control enables
// ("+cpu +io" read back as "cpu io"), and a write can be refused with an errno per file.
// Writes are recorded as RecordingFileSystem records them.
class UnifiedHierarchyFake : public base::FileSystemWrapper {
 public:
  static constexpr char kRoot[] = "/sys/fs/cgroup";

  explicit UnifiedHierarchyFake(const std::string& offered = "cpuset cpu io memory pids",
                                const std::string& rootEnables = "memory pids")
      // Cast, or the wrapper's copy constructor would take the wrapper recorded_ is.
      : FileSystemWrapper(static_cast<base::FileSystem&>(recorded_)) {
    WriteFile(memory(), std::string(kRoot) + "/cgroup.controllers", offered + "\n");
    WriteFile(memory(), std::string(kRoot) + "/cgroup.subtree_control", rootEnables + "\n");
    WriteFile(memory(), "/proc/self/cgroup", "0::/\n");
  }

  const std::vector<std::string>& writes() const { return recorded_.writes(); }
  std::vector<std::string> WritesSince(size_t n) const { return recorded_.WritesSince(n); }
  // Writes to path fail with errno_value from now on.
  void Refuse(const std::string& path, int errno_value) { refused_[path] = errno_value; }
  // A cgroup below the root as the kernel would have it, enabling enables for its children.
  void MakeCgroup(const std::string& dir, const std::string& enables = "") {
    ASSERT_TRUE(memory().MkdirAll(dir, 0755).ok());
    WriteFile(memory(), dir + "/cgroup.subtree_control", enables);
  }
  // Writes here are not recorded.
  base::FileSystem& memory() { return recorded_.target(); }

  [[nodiscard]] std::expected<std::string, base::Error> ReadFile(const std::string& path) override {
    const std::string dir = path.substr(0, path.rfind('/'));
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name == "cgroup.controllers" && dir != kRoot)
      return ReadFile(dir.substr(0, dir.rfind('/')) + "/cgroup.subtree_control");
    auto text = FileSystemWrapper::ReadFile(path);
    if (name != "cgroup.subtree_control") return text;
    // Every cgroup has the file, empty until something is enabled.
    if (!text) return Stat(dir) ? std::expected<std::string, base::Error>("") : text;
    std::string names;
    for (char c : *text) {
      if (c != '+') names += c;
    }
    return names;
  }

  [[nodiscard]] std::expected<std::unique_ptr<base::File>, base::Error> OpenFile(const std::string& path, int flags,
                                                                                 uint32_t mode) override {
    auto file = FileSystemWrapper::OpenFile(path, flags, mode);
    auto refused = refused_.find(path);
    if (!file || refused == refused_.end()) return file;
    return std::make_unique<RefusingFile>(std::move(*file), refused->second);
  }

 private:
  class RefusingFile : public base::FileWrapper {
   public:
    RefusingFile(std::unique_ptr<base::File> target, int errno_value)
        : FileWrapper(std::move(target)), errno_(errno_value) {}
    base::IoResult Write(std::string_view) override { return {0, base::PathError("write", Path(), errno_)}; }

   private:
    int errno_;
  };

  RecordingFileSystem recorded_;
  std::map<std::string, int> refused_;
};

// Marks this process's descriptors above standard error close-on-exec, so that what the
// command sees is only what the runner gave it.
inline void CloseStrayDescriptorsOnExec() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fd > 2 && fd != ::dirfd(dir)) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::closedir(dir);
}

// Runs fn in a forked child and returns the text it gave back. gtest's checks do not reach
// across processes, so fn reports and the caller checks.
inline std::string InChild(const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string report = fn();
    ssize_t ignored = ::write(fds[1], report.data(), report.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report = testing_support::ReadOutput(pid, fds[0]);
  ::close(fds[0]);
  testing_support::WaitProcess(pid);
  return report;
}

// A local socket in the syslog daemon's place, bound on construction.
class Listener {
 public:
  Listener(const std::string& path, int type) : path_(path) {
    fd_ = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    if (type == SOCK_STREAM) {
      EXPECT_EQ(::listen(fd_, 4), 0);
    }
  }
  ~Listener() { Close(); }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    if (conn_ >= 0) ::close(conn_);
    fd_ = conn_ = -1;
    ::unlink(path_.c_str());
  }

  // One datagram, or what a stream connection has sent so far.
  std::string Receive() {
    int from = fd_;
    int type = 0;
    socklen_t len = sizeof type;
    ::getsockopt(fd_, SOL_SOCKET, SO_TYPE, &type, &len);
    if (type == SOCK_STREAM) {
      if (conn_ < 0) conn_ = ::accept(fd_, nullptr, nullptr);
      from = conn_;
    }
    char buf[4096];
    ssize_t n = ::recv(from, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
  int conn_ = -1;
};

}  // namespace calmexec

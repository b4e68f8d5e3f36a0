// A small manager of cgroups in the unified (version-2) hierarchy, limited to what the runner
// needs of it. A cgroup has a controller only when every ancestor enables it for its children
// in cgroup.subtree_control, and a cgroup that enables one can hold no process of its own:
// so a key's cgroup, which carries the key's cpu and io limits, holds no process, and each
// run joins a cgroup of its own below it, which carries what the run keeps of its caller's
// memory and pids limits. A key's cgroup can then have runs below it and be limited at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs/filesystem.h"

namespace calmexec {

// Where the runner expects the unified hierarchy.
inline constexpr char kUnifiedMount[] = "/sys/fs/cgroup";

// Whether the filesystem at path (a link followed) is the unified hierarchy, by statfs's
// type: that of the last mount there, which hides those before it. One system call, where
// the mount table of a host with many mounts is long to make and to read.
bool IsUnifiedHierarchy(const char* path);
// Whether the filesystem at path (a link followed) is a version-1 cgroup hierarchy.
bool IsVersion1Hierarchy(const char* path);

// The memory and process limits that hold a process: of each, the lowest that its cgroup or
// one above it sets; none where every one says "max". Moving the process into another cgroup
// would take it out of them, so the run's own cgroup is given them.
struct CallerLimits {
  std::optional<int64_t> memoryMax;   // bytes
  std::optional<int64_t> memoryHigh;  // bytes
  std::optional<int64_t> pidsMax;
};

// The limits that hold this process in the unified hierarchy mounted at root, from
// /proc/self/cgroup and the control files of its cgroup and those above it (a file that is
// missing, its controller not enabled there, limits nothing).
[[nodiscard]] std::expected<CallerLimits, base::Error> ReadCallerLimits(base::FileSystem& fs, std::string_view root);

// The controllers that a key's cgroup enables for its runs' cgroups: cpu and io, and memory
// and pids when carried needs them.
std::vector<std::string_view> ControllersFor(const CallerLimits& carried);

// One throttle of a block device in io.max: reads and writes, bytes and operations per second.
struct IoMax {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t bps = 0;   // reads and writes each
  int64_t iops = 0;  // reads and writes each
};

// The limits Update writes.
struct UnifiedLimits {
  int64_t cpuQuota = 0;   // microseconds per period
  int64_t cpuPeriod = 0;  // microseconds
  std::vector<IoMax> io;
};

class UnifiedCgroup {
 public:
  // The cgroup at path (absolute and clean, "/Kovrin.slice/...") below root, made ready to
  // hold cgroups with the controllers: its missing directories made, and the controllers
  // written to cgroup.subtree_control of each ancestor (the root too) and of itself that does
  // not enable them all yet; a cgroup that is ready already is only read. An error names the
  // file and what failed (a cgroup holding processes of its own cannot enable controllers);
  // directories made before it stay, as every cgroup of the runner does. Every access goes
  // through fs, which must outlive the handle.
  [[nodiscard]] static std::expected<UnifiedCgroup, base::Error> Prepare(
      base::FileSystem& fs, std::string_view root, std::string_view path,
      const std::vector<std::string_view>& controllers);

  // Moves pid into the cgroup "run-PID" below this one, made with carried written to its
  // memory.max, memory.high and pids.max. Removes first the cgroups of earlier runs whose
  // process has gone and that hold nothing any more: one that still holds the command's
  // children stays, for a later run to remove.
  [[nodiscard]] std::expected<UnifiedCgroup, base::Error> JoinRun(pid_t pid, const CallerLimits& carried);

  // Writes cpu.max, then one line of io.max per device, each write on its own: one that the
  // kernel refuses keeps none of the others from being written. Returns the refused writes.
  std::vector<base::Error> Update(const UnifiedLimits& limits);
  // How many writes Update makes for limits.
  static size_t Writes(const UnifiedLimits& limits) { return 1 + limits.io.size(); }

  const std::string& dir() const { return dir_; }

 private:
  UnifiedCgroup(base::FileSystem& fs, std::string dir) : fs_(&fs), dir_(std::move(dir)) {}

  base::FileSystem* fs_;
  std::string dir_;
};

}  // namespace calmexec

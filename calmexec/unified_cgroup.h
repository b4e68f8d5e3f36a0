// A small manager of cgroups in the unified (version-2) hierarchy, limited to what the runner
// needs of it: the cpu and io controllers, which a cgroup has only when every ancestor
// enables them for its children in cgroup.subtree_control. A cgroup whose subtree_control
// enables a controller can hold no process of its own, so the runner enables controllers
// only above the cgroup it joins and never in it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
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
  // The cgroup at path (absolute and clean, "/Kovrin.slice/...") below root, ready to be
  // joined: its missing directories made, "+cpu +io" written to cgroup.subtree_control of
  // each ancestor (the root too) that does not enable both yet, and then the cgroup offering
  // both and enabling nothing itself; a cgroup that is ready already is only read. An error
  // names the file and what failed; directories made before it stay, as every cgroup of the
  // runner does. Every access goes through fs, which must outlive the handle.
  [[nodiscard]] static std::expected<UnifiedCgroup, base::Error> Prepare(base::FileSystem& fs, std::string_view root,
                                                                         std::string_view path);
  // Makes the cgroup at path ready to hold cgroups that can be joined, as Prepare does for
  // its ancestors: made, and enabling cpu and io for its children. A cgroup enabling both
  // already is only read. Nothing may join it afterwards.
  static base::Error PrepareParent(base::FileSystem& fs, std::string_view root, std::string_view path);

  // Moves the process into the cgroup.
  base::Error AddProcess(pid_t pid);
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

// A small manager of version-1 cgroups in the two hierarchies the runner limits with, cpu
// and blkio. It makes directories, moves processes and writes limits there only: the other
// hierarchies (memory, pids, devices, ...) belong to the host's service manager, and a
// process taken out of its cgroups there would escape the host's own limits.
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

// An error unless path is absolute and clean, so that joined to a hierarchy's root it stays
// below it.
base::Error checkCgroupPath(std::string_view path);

// Writes value to a cgroup's control file in one write, which the kernel takes as one command.
base::Error writeControlFile(base::FileSystem& fs, const std::string& path, std::string_view value);

// Where the two controllers are mounted; both may be one directory (a combined mount).
struct CgroupHierarchy {
  std::string cpu;  // also a combined "cpu,cpuacct" mount
  std::string blkio;
};

// The mount points of the version-1 cpu and blkio controllers in fs's /proc/self/mounts, the
// first mount of each; an error when either is not mounted.
[[nodiscard]] std::expected<CgroupHierarchy, base::Error> MountedHierarchy(base::FileSystem& fs);

// One throttle of a block device: major, minor and a rate per second.
struct ThrottleDevice {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t rate = 0;
};

// The limits Update writes; what is unset or empty is left as it is.
struct CgroupLimits {
  std::optional<int64_t> cpuPeriod;  // microseconds
  std::optional<int64_t> cpuQuota;   // microseconds per period
  std::vector<ThrottleDevice> readBps, readIops, writeBps, writeIops;
};

// One cgroup: the same path below the root of both hierarchies. Every file access goes
// through the filesystem given, which must outlive the handle.
class Cgroup {
 public:
  // The existing cgroup at path (absolute, "/Kovrin.slice/..."); an error that Is()
  // ErrNotExist when a hierarchy lacks it.
  [[nodiscard]] static std::expected<Cgroup, base::Error> Load(base::FileSystem& fs, const CgroupHierarchy& hierarchy,
                                                               std::string_view path);
  // Makes the cgroup's directories, with their missing parents, in both hierarchies; an
  // existing cgroup is fine.
  [[nodiscard]] static std::expected<Cgroup, base::Error> Create(base::FileSystem& fs, const CgroupHierarchy& hierarchy,
                                                                 std::string_view path);

  // Moves the process into the cgroup, in the cpu hierarchy first.
  base::Error AddProcess(pid_t pid);
  // Writes cpu.cfs_period_us, then cpu.cfs_quota_us, then the blkio throttle files
  // (read_bps, read_iops, write_bps, write_iops), one write per device. Each write stands on
  // its own: one that the kernel refuses (a quota above a parent's, a device the controller
  // does not throttle) keeps none of the others from being written. Returns the refused
  // writes.
  std::vector<base::Error> Update(const CgroupLimits& limits);
  // How many writes Update makes for limits.
  static size_t Writes(const CgroupLimits& limits);

  // The cgroup's directory in each hierarchy.
  const std::string& cpuDir() const { return dirs_[0]; }
  const std::string& blkioDir() const { return dirs_[1]; }

 private:
  Cgroup(base::FileSystem& fs, std::string cpu_dir, std::string blkio_dir)
      : fs_(&fs), dirs_{std::move(cpu_dir), std::move(blkio_dir)} {}

  base::FileSystem* fs_;
  std::string dirs_[2];
};

}  // namespace calmexec

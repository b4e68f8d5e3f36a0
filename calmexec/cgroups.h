// The cgroups backend: the runner joins a version-1 cgroup named after the key, below
// "/Kovrin.slice/Scan.slice", with a CPU quota and read and write throttles on every whole
// block device of the host. Runs with the same key share the cgroup and its limits.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "calmexec/limiter.h"

namespace calmexec {

// A block device number.
struct deviceID {
  int64_t Major = 0;
  int64_t Minor = 0;
  friend bool operator==(const deviceID&, const deviceID&) = default;
};

// The cgroup of a sub-slice path is below this one in every hierarchy.
inline constexpr char kScanSlice[] = "/Kovrin.slice/Scan.slice";

// The cgroup of a key, in either hierarchy: right below the scan slice, named after the
// elements of its sub-slice path joined by "-" (on.slice/demand.slice gives
// /Kovrin.slice/Scan.slice/on-demand.slice). Keys live side by side, so that no key's
// cgroup is another's ancestor: the limits of x never bind a run of x-y, and x stays usable
// after x-y.
std::string keyCgroupPath(std::string_view subsliceKey);

// What a pair of intensity levels gives a cgroup, in either hierarchy.
struct CgroupLevels {
  int64_t cpuQuota = 0;    // microseconds per period
  int64_t cpuPeriod = 0;   // microseconds
  int64_t throughput = 0;  // bytes per second, reads and writes each
  int64_t iops = 0;        // operations per second, reads and writes each
};

class Cgroups : public SupportedLimiter {
 public:
  explicit Cgroups(std::string subsliceKey) : SubsliceKey(std::move(subsliceKey)) {}

  // Needs the kernel's "cgroup" filesystem and the blkio and cpu directories under
  // /sys/fs/cgroup; the key plays no part.
  bool Supported() override;
  LimitResult Limit(uint8_t cpu, uint8_t io, const std::vector<std::string>& command) override;
  LimitMethod Name() const override { return "cgroups"; }
  base::Error ShowLimits(base::Writer& out) override;
  base::Error DryRun(uint8_t cpu, uint8_t io, base::Writer& out) override;

  // The sub-slice path made of the key, such as on.slice/demand.slice.
  std::string SubsliceKey;

 private:
  base::Error applyLimits(const CgroupLevels& levels);
};

// The limits of the two levels; a level outside 1-7 fails with "CPU intensity level %d is not
// defined for BACKEND" (or IO, IOPS).
[[nodiscard]] std::expected<CgroupLevels, base::Error> cgroupLevels(uint8_t cpu, uint8_t io, std::string_view backend);

// The whole block devices of lsblkOutput's listing, which the I/O limits are written for.
[[nodiscard]] std::expected<std::vector<deviceID>, base::Error> blockDevices();

// Logs each limit that the kernel refused, one line each, and returns the error that says
// so once ("could not update limits for cgroup: 1 of 5 limits refused"); none when nothing
// was refused.
base::Error refusedLimits(const std::vector<base::Error>& refused, size_t written);

// The whole block devices of lsblk's "NAME,MAJ:MIN,TYPE,MOUNTPOINT" listing, in its order:
// entries nested under a device (partitions, volumes), ROM, loop and other non-disk types,
// and swap are left out. An error for a line longer than 64 KiB.
[[nodiscard]] std::expected<std::vector<deviceID>, base::Error> parseBlockDevices(std::string_view listing);

}  // namespace calmexec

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

class Cgroups : public SupportedLimiter {
 public:
  explicit Cgroups(std::string subsliceKey) : SubsliceKey(std::move(subsliceKey)) {}

  // Needs the kernel's "cgroup" filesystem and the blkio and cpu directories under
  // /sys/fs/cgroup; the key plays no part.
  bool Supported() override;
  LimitResult Limit(uint8_t cpu, uint8_t io, const std::vector<std::string>& command) override;
  LimitMethod Name() const override { return "cgroups"; }

  // The sub-slice path made of the key, such as on.slice/demand.slice.
  std::string SubsliceKey;

 private:
  base::Error applyLimits(int64_t cpuShare, int64_t throughput, int64_t iops);
};

// The whole block devices of lsblk's "NAME,MAJ:MIN,TYPE,MOUNTPOINT" listing, in its order:
// entries nested under a device (partitions, volumes), ROM, loop and other non-disk types,
// and swap are left out. An error for a line longer than 64 KiB.
std::expected<std::vector<deviceID>, base::Error> parseBlockDevices(std::string_view listing);

}  // namespace calmexec

// The unified-hierarchy backend, for hosts where only cgroup version 2 is mounted: the runner
// joins the cgroup of the key below "/Kovrin.slice/Scan.slice" in /sys/fs/cgroup, whose
// cpu.max and io.max get the limits that the version-1 backend writes. Runs with the same key
// share the cgroup and its limits; the cgroup is never removed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calmexec/limiter.h"
#include "calmexec/unified_cgroup.h"

namespace calmexec {

class UnifiedCgroups : public SupportedLimiter {
 public:
  explicit UnifiedCgroups(std::string subsliceKey) : SubsliceKey(std::move(subsliceKey)) {}

  // Supported when /sys/fs/cgroup holds the unified hierarchy offering the cpu and io
  // controllers and the key's cgroup can be made, given both controllers, and entered. To
  // tell, it makes the cgroup and moves the runner into it, as Limit would; with an empty key
  // it makes the slice ready to hold the keys' cgroups and enters nothing. Anything short of
  // that answers false, having joined nothing, so that the probe goes on to the priority
  // backend.
  bool Supported() override;
  // Joins the cgroup (unless Supported did) and writes every limit the kernel takes; each one
  // it refuses is logged, and the error says how many there were.
  LimitResult Limit(uint8_t cpu, uint8_t io, const std::vector<std::string>& command) override;
  LimitMethod Name() const override { return "cgroups2"; }

  // The sub-slice path made of the key, such as on.slice/demand.slice.
  std::string SubsliceKey;

 private:
  std::string cgroupPath() const;
  base::Error applyLimits(uint8_t cpu, uint8_t io);

  std::optional<UnifiedCgroup> joined_;
};

}  // namespace calmexec

// The unified-hierarchy backend, for hosts where only cgroup version 2 is mounted: the key's
// cgroup below "/Kovrin.slice/Scan.slice" in /sys/fs/cgroup gets in cpu.max and io.max the
// limits that the version-1 backend writes, and the runner joins a cgroup of its own below
// it that keeps the caller's memory and pids limits: in this hierarchy a process has one
// cgroup for every controller, and leaving the caller's would free it of them. Runs with the
// same key share the key's cgroup and its limits; the key's cgroup is never removed.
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
  // controllers (and memory and pids, where the caller is held by their limits) and the run's
  // cgroup can be made below the key's and entered. To tell, it makes both and moves the
  // runner in, as Limit would; with an empty key it makes the slice ready to hold the keys'
  // cgroups and enters nothing. Anything short of that is logged and answers false, having
  // joined nothing, so that the probe goes on to the priority backend.
  bool Supported() override;
  // Joins the cgroup (unless Supported did) and writes every limit the kernel takes; each one
  // it refuses is logged, and the error says how many there were.
  LimitResult Limit(uint8_t cpu, uint8_t io, const std::vector<std::string>& command) override;
  LimitMethod Name() const override { return "cgroups2"; }
  // The key's cpu.max and io.max, and what the run's own cgroup keeps of the caller's limits.
  base::Error ShowLimits(base::Writer& out) override;
  base::Error DryRun(uint8_t cpu, uint8_t io, base::Writer& out) override;

  // The sub-slice path made of the key, such as on.slice/demand.slice.
  std::string SubsliceKey;

 private:
  std::string cgroupPath() const;
  // Makes the key's cgroup and the run's and joins the run's, once.
  base::Error join();
  base::Error applyLimits(uint8_t cpu, uint8_t io);

  std::optional<UnifiedCgroup> key_;  // where the limits go
  std::optional<UnifiedCgroup> run_;  // what the runner joined
  CallerLimits carried_;              // what run_ was given
};

}  // namespace calmexec

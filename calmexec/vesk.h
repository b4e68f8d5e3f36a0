// The kernel-container backend, on the maker's own system: the runner sets the limits of
// container 255 with the control tool and executes, in its place, the wrapper that runs the
// command inside that container. The key plays no part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calmexec/limiter.h"

namespace calmexec {

class VESK : public SupportedLimiter {
 public:
  // Needs /proc/vesk/list and the OS-release ID "orvane" (in any case).
  bool Supported() override;
  // Without the tool's success, the command itself is given back, to run outside any
  // container.
  LimitResult Limit(uint8_t cpu, uint8_t io, const std::vector<std::string>& command) override;
  LimitMethod Name() const override { return "vesk"; }
  // The container's limits are the control tool's to tell: only the container is named.
  base::Error ShowLimits(base::Writer& out) override;
  base::Error DryRun(uint8_t cpu, uint8_t io, base::Writer& out) override;
};

// The control tool's arguments for container 255: the CPU speed in percent, the throughput
// (given in bytes per second, passed in KiB per second) and the operations per second.
std::vector<std::string> veskctlSetArgs(int64_t speed, int64_t throughput, int64_t iops);

}  // namespace calmexec

#include "calmexec/cgroups2.h"

#include <unistd.h>

#include "base/format.h"
#include "calmexec/cgroups.h"
#include "calmexec/operations.h"

namespace calmexec {

std::string UnifiedCgroups::cgroupPath() const { return keyCgroupPath(SubsliceKey); }

bool UnifiedCgroups::Supported() {
  if (!unifiedHierarchyMounted()) return false;
  // The slice itself enables the controllers for the keys' cgroups: nothing may join it.
  if (SubsliceKey.empty()) return !UnifiedCgroup::PrepareParent(*fileSystem, kUnifiedMount, kScanSlice);
  auto cgroup = UnifiedCgroup::Prepare(*fileSystem, kUnifiedMount, cgroupPath());
  if (!cgroup || cgroup->AddProcess(::getpid())) return false;
  joined_ = std::move(*cgroup);
  return true;
}

LimitResult UnifiedCgroups::Limit(uint8_t cpu, uint8_t io, const std::vector<std::string>& command) {
  if (command.empty()) return noCommandGiven();
  return {NewPreparedCommand(command), applyLimits(cpu, io)};
}

base::Error UnifiedCgroups::applyLimits(uint8_t cpu, uint8_t io) {
  auto levels = cgroupLevels(cpu, io, Name());
  if (!levels) return levels.error();
  if (SubsliceKey.empty()) return base::Error::New("subslice key is empty");
  if (!joined_) {
    auto cgroup = UnifiedCgroup::Prepare(*fileSystem, kUnifiedMount, cgroupPath());
    if (!cgroup) return base::Errorf("could not create cgroup: %w", cgroup.error());
    if (base::Error err = cgroup->AddProcess(::getpid()))
      return base::Errorf("could not add self to the cgroup: %w", err);
    joined_ = std::move(*cgroup);
  }

  UnifiedLimits limits;
  limits.cpuQuota = levels->cpuQuota;
  limits.cpuPeriod = levels->cpuPeriod;
  // Without the device list the CPU limit is written all the same.
  auto devices = blockDevices();
  if (devices) {
    for (const deviceID& d : *devices) limits.io.push_back({d.Major, d.Minor, levels->throughput, levels->iops});
  }
  base::Error refused = refusedLimits(joined_->Update(limits), UnifiedCgroup::Writes(limits));
  if (!devices) return base::Errorf("could not get block devices: %w", devices.error());
  return refused;
}

}  // namespace calmexec

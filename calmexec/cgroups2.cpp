/*
 * Runs a command under cgroup v2 limits: the key's cgroup gets cpu.max and io.max, and the runner
 * moves into a run cgroup below it that keeps the caller's memory and pids limits. join creates
 * both cgroups and moves the process in, at most once per object. Supported, Limit (through
 * applyLimits), ShowLimits and DryRun all call join, so any of them may be the first call. The
 * cgroups from that join, and the caller limits read for it, stay in key_, run_ and carried_.
 */
#include "calmexec/cgroups2.h"

#include <unistd.h>

#include "base/format.h"
#include "base/path.h"
#include "calmexec/cgroups.h"
#include "calmexec/limits_report.h"
#include "calmexec/operations.h"
#include "calmexec/syslog.h"

namespace calmexec {
namespace {

// Caller limits that the run cgroup carries over. DryRun pairs these by index with
// carried_.memoryMax, memoryHigh and pidsMax, so the order must match those fields.
constexpr const char* kKeptFiles[] = {"memory.max", "memory.high", "pids.max"};

}  // namespace

// For the key "on.slice/demand.slice" this gives "/Kovrin.slice/Scan.slice/on-demand.slice".
std::string UnifiedCgroups::cgroupPath() const { return keyCgroupPath(SubsliceKey); }

bool UnifiedCgroups::Supported() {
  if (!unifiedHierarchyMounted()) return false;
  base::Error err;
  if (SubsliceKey.empty()) {
    // The slice itself enables the controllers for the keys' cgroups.
    auto slice = UnifiedCgroup::Prepare(*fileSystem, kUnifiedMount, kScanSlice, {"cpu", "io"});
    // With an empty key the probe only checks that the slice can be made ready; no process is
    // moved.
    if (!slice) err = slice.error();
  } else {
    err = join();
  }
  // The reason goes only to the log; the caller sees false.
  if (err) logLine(base::Sprintf("unified cgroup hierarchy not used: %s", err));
  return !err;
}

base::Error UnifiedCgroups::join() {
  // run_ is set only after every step succeeds, so a failed join is tried again in full on the
  // next call.
  if (run_) return {};
  // Read before the runner leaves the caller's cgroup.
  auto carried = ReadCallerLimits(*fileSystem, kUnifiedMount);
  if (!carried) return base::Errorf("could not read the caller's limits: %w", carried.error());
  // ControllersFor picks the controllers from the caller limits that were found. When the caller
  // has a memory.max, the key's subtree_control gets "+memory" as well as cpu and io.
  auto key = UnifiedCgroup::Prepare(*fileSystem, kUnifiedMount, cgroupPath(), ControllersFor(*carried));
  if (!key) return base::Errorf("could not create cgroup: %w", key.error());
  auto run = key->JoinRun(::getpid(), *carried);
  if (!run) return base::Errorf("could not add self to the cgroup: %w", run.error());
  // The members are assigned only at the end, so a failure anywhere leaves the object unjoined.
  key_ = std::move(*key);
  run_ = std::move(*run);
  carried_ = *carried;
  return {};
}

LimitResult UnifiedCgroups::Limit(uint8_t cpu, uint8_t io, const std::vector<std::string>& command) {
  if (command.empty()) return noCommandGiven();
  // A braced list is evaluated left to right, so the command is prepared before any limit is
  // applied. It is returned even when the limits fail.
  return {NewPreparedCommand(command), applyLimits(cpu, io)};
}

base::Error UnifiedCgroups::applyLimits(uint8_t cpu, uint8_t io) {
  // Bad levels are rejected before join, so a rejected level creates and writes nothing.
  auto levels = cgroupLevels(cpu, io, Name());
  if (!levels) return levels.error();
  if (SubsliceKey.empty()) return base::Error::New("subslice key is empty");
  if (base::Error err = join()) return err;

  UnifiedLimits limits;
  limits.cpuQuota = levels->cpuQuota;
  limits.cpuPeriod = levels->cpuPeriod;
  // Without the device list the CPU limit is written all the same.
  auto devices = blockDevices();
  if (devices) {
    // Every device gets the same rate and IOPS values for reading and for writing.
    for (const deviceID& d : *devices) limits.io.push_back({d.Major, d.Minor, levels->throughput, levels->iops});
  }
  // All limits are written even if some are refused. refusedLimits compares the refusals with the
  // total, for example "1 of 3 limits refused" for cpu.max plus two io.max lines.
  base::Error refused = refusedLimits(key_->Update(limits), UnifiedCgroup::Writes(limits));
  // The device error takes precedence over refusals, but only after the CPU limit has been
  // written.
  if (!devices) return base::Errorf("could not get block devices: %w", devices.error());
  return refused;
}

base::Error UnifiedCgroups::ShowLimits(base::Writer& out) {
  if (base::Error err = join()) return err;
  std::string lines = "cgroup " + cgroupPath() + "\n";
  for (const char* file : {"cpu.max", "io.max"}) {
    auto text = fileSystem->ReadFile(base::JoinPath(key_->dir(), file));
    if (!text) return text.error();
    lines += ControlLines(file, *text);
  }
  for (const char* file : kKeptFiles) {
    // There only where the key's cgroup enables the file's controller.
    if (auto text = fileSystem->ReadFile(base::JoinPath(run_->dir(), file))) lines += ControlLines(file, *text);
  }
  if (base::Error err = base::WriteAll(out, lines)) return err;
  // The priority lines follow the cgroup lines.
  return WritePriorities(out);
}

base::Error UnifiedCgroups::DryRun(uint8_t cpu, uint8_t io, base::Writer& out) {
  auto levels = cgroupLevels(cpu, io, Name());
  if (!levels) return levels.error();
  if (SubsliceKey.empty()) return base::Error::New("subslice key is empty");
  if (base::Error err = join()) return err;
  std::string lines = "cgroup " + cgroupPath() + "\n";
  lines += base::Sprintf("cpu.max %d %d\n", levels->cpuQuota, levels->cpuPeriod);
  auto devices = blockDevices();
  // If lsblk fails, no io.max lines are printed, but the rest of the plan is still written before
  // the error is returned.
  for (const deviceID& d : devices ? *devices : std::vector<deviceID>{}) {
    lines += base::Sprintf("io.max %d:%d rbps=%d wbps=%d riops=%d wiops=%d\n", d.Major, d.Minor, levels->throughput,
                           levels->throughput, levels->iops, levels->iops);
  }
  for (auto [file, limit] :
       {std::pair{kKeptFiles[0], carried_.memoryMax}, std::pair{kKeptFiles[1], carried_.memoryHigh},
        std::pair{kKeptFiles[2], carried_.pidsMax}}) {
    // Only limits actually found on the caller are printed.
    if (limit) lines += base::Sprintf("%s %d\n", file, *limit);
  }
  if (base::Error err = base::WriteAll(out, lines)) return err;
  if (!devices) return base::Errorf("could not get block devices: %w", devices.error());
  return WritePriorities(out);
}

}  // namespace calmexec

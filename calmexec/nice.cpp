/*
 * Maps the two intensity levels through fixed tables onto a nice value and a best-effort I/O
 * level. Limit applies them to the runner's own process, the CPU step first; DryRun checks the
 * same levels with the same messages and prints the lines that ShowLimits would read back
 * afterwards.
 */
#include "calmexec/nice.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "base/fs/filesystem.h"
#include "calmexec/ionice/macros.h"
#include "calmexec/ionice/syscall.h"
#include "calmexec/limits_report.h"

namespace calmexec {
namespace {

// Indexed by level 1 to 7: level 1, the most restrained, gives nice 10 and best-effort level 7,
// the lowest I/O priority.
constexpr IntensityTable kNiceValue({10, 5, 1, -5, -10, -15, -16});
constexpr IntensityTable kBestEffortLevel({7, 5, 4, 3, 2, 1, 0});  // 0 is the highest priority

base::Error setIntensityCPU(uint8_t level) {
  auto nice = kNiceValue.at(level);
  if (!nice) return base::Errorf("CPU intensity level %d is not defined for nice", level);
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()), static_cast<int>(*nice)) != 0)
    return base::ErrnoError(errno);
  return {};
}

base::Error setIntensityIO(uint8_t level) {
  auto be_level = kBestEffortLevel.at(level);
  if (!be_level) return base::Errorf("IO intensity level %d is not defined for nice", level);
  return ionice::SetIOPriority(ionice::IOPRIO_WHO_PROCESS, ::getpid(),
                               ionice::ValueToPrio(ionice::IOPRIO_CLASS_BE, static_cast<int>(*be_level)));
}

}  // namespace

LimitResult Nice::Limit(uint8_t cpu, uint8_t io, const std::vector<std::string>& command) {
  if (command.empty()) return noCommandGiven();
  // The command is prepared before any step, so a failed step still returns it.
  LimitResult result{NewPreparedCommand(command), {}};
  if (base::Error err = setIntensityCPU(cpu)) {
    result.err = base::Errorf("could not set CPU intensity: %w", err);
    return result;
  }
  // Reached only when the CPU step succeeded, so an I/O failure leaves the new nice value in
  // place.
  if (base::Error err = setIntensityIO(io)) result.err = base::Errorf("could not set IO intensity: %w", err);
  return result;
}

base::Error Nice::ShowLimits(base::Writer& out) { return WritePriorities(out); }

base::Error Nice::DryRun(uint8_t cpu, uint8_t io, base::Writer& out) {
  auto nice = kNiceValue.at(cpu);
  if (!nice) return base::Errorf("CPU intensity level %d is not defined for nice", cpu);
  auto be_level = kBestEffortLevel.at(io);
  if (!be_level) return base::Errorf("IO intensity level %d is not defined for nice", io);
  // Same format as WritePriorities, so the lines compare: cpu 2, io 3 gives "nice 5\nioprio
  // best-effort 4\n".
  return base::WriteAll(out, base::Sprintf("nice %d\n", *nice) +
                                 IoprioLine(ionice::ValueToPrio(ionice::IOPRIO_CLASS_BE, static_cast<int>(*be_level))));
}

}  // namespace calmexec

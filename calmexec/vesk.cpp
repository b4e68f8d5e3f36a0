/*
 * Runs commands under CPU and IO limits on a kernel-container system. Limit looks up the CPU level
 * in kSpeed and the IO level in both kThroughput and kIops. It sets those limits on one fixed
 * container with the control tool, then hands back the command prefixed by a wrapper that runs it
 * inside that container. DryRun prints the same two command lines without running anything.
 * Supported decides whether this backend applies at all.
 */
#include "calmexec/vesk.h"

#include "base/format.h"
#include "calmexec/limits_report.h"
#include "calmexec/operations.h"
#include "calmexec/os.h"

namespace calmexec {
namespace {

// Levels index these tables from 1, so level 0 and any level past the seventh are undefined; as
// the tests show, CPU level 1 gives 20 percent.
constexpr IntensityTable kSpeed({20, 34, 48, 62, 76, 90, 100});  // percent
// Bytes per second; the top level, 300 << 20, reaches the tool as 307200 KiB per second.
constexpr IntensityTable kThroughput({1 << 20, 2 << 20, 5 << 20, 7 << 20, 10 << 20, 12 << 20, 300 << 20});
constexpr IntensityTable kIops({1024, 2048, 3072, 4096, 5120, 6144, 7168});

constexpr char kControlTool[] = "/usr/sbin/veskctl";
constexpr char kWrapper[] = "/bin/vesk_suwrapper";
constexpr char kContainer[] = "255";

base::Error applyLimits(int64_t speed, int64_t throughput, int64_t iops) {
  std::vector<std::string> argv = veskctlSetArgs(speed, throughput, iops);
  argv.insert(argv.begin(), kControlTool);
  base::StringWriter complaint;
  // Whatever the tool writes into complaint is appended to the error text, so the tool's own
  // reason for refusing reaches the caller.
  if (base::Error err = runCmd(NewPreparedCommand(std::move(argv)), complaint)) {
    return base::Errorf("could not limit with vesk: %w: %s", err, complaint.bytes());
  }
  return {};
}

std::string lowerAscii(std::string text) {
  // Only the ASCII letters A to Z change, so an ID of "ORVANE" still matches and other bytes pass
  // through untouched.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::vector<std::string> veskctlSetArgs(int64_t speed, int64_t throughput, int64_t iops) {
  // Throughput is divided by 1024 with integer division, so 5242880 bytes becomes 5120 and any
  // remainder below 1 KiB is dropped; the other limits are passed as 0.
  return {"set",
          kContainer,
          base::Sprintf("--speed=%d%%", speed),
          base::Sprintf("--io=%d", throughput / 1024),
          base::Sprintf("--iops=%d", iops),
          "--vmem=0",
          "--pmem=0",
          "--nproc=0",
          "--maxEntryProcs=0",
          "--skip-update-cfg"};
}

bool VESK::Supported() {
  // Both checks must pass: the container list must exist and the OS-release ID must be present and
  // match.
  if (!fileSystem->Stat("/proc/vesk/list")) return false;
  const utils::OsReleaseTable& release = runnerOsRelease();
  auto id = release.find("ID");
  return id != release.end() && lowerAscii(id->second) == "orvane";
}

LimitResult VESK::Limit(uint8_t cpu, uint8_t io, const std::vector<std::string>& command) {
  if (command.empty()) return noCommandGiven();
  // The result starts out holding the unwrapped command, so every failure below returns the
  // command itself together with its error.
  LimitResult result{NewPreparedCommand(command), {}};
  auto speed = kSpeed.at(cpu);
  if (!speed) {
    result.err = base::Errorf("CPU intensity level %d is not defined for vesk", cpu);
    return result;
  }
  auto throughput = kThroughput.at(io);
  if (!throughput) {
    result.err = base::Errorf("IO intensity level %d is not defined for vesk", io);
    return result;
  }
  // IOPS comes from the IO level, the same one that picks the throughput.
  auto iops = kIops.at(io);
  if (!iops) {
    result.err = base::Errorf("IOPS intensity level %d is not defined for vesk", io);
    return result;
  }
  // All three levels are checked before the tool runs, so an undefined level never changes the
  // container.
  if (base::Error err = applyLimits(*speed, *throughput, *iops)) {
    result.err = err;
    return result;
  }
  // The wrapper is given the container name after -n, followed by the caller's argv unchanged.
  std::vector<std::string> wrapped = {kWrapper, "-n", kContainer};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  result.command = NewPreparedCommand(std::move(wrapped));
  return result;
}

base::Error VESK::ShowLimits(base::Writer& out) {
  if (base::Error err = base::WriteAll(out, base::Sprintf("container %s\n", kContainer))) return err;
  return WritePriorities(out);
}

base::Error VESK::DryRun(uint8_t cpu, uint8_t io, base::Writer& out) {
  auto speed = kSpeed.at(cpu);
  if (!speed) return base::Errorf("CPU intensity level %d is not defined for vesk", cpu);
  auto throughput = kThroughput.at(io);
  if (!throughput) return base::Errorf("IO intensity level %d is not defined for vesk", io);
  auto iops = kIops.at(io);
  if (!iops) return base::Errorf("IOPS intensity level %d is not defined for vesk", io);
  std::string lines = kControlTool;
  // The tool line is built from the same arguments that applyLimits passes, so the printed line
  // matches what Limit would execute.
  for (const std::string& arg : veskctlSetArgs(*speed, *throughput, *iops)) lines.append(" ").append(arg);
  lines.append(base::Sprintf("\n%s -n %s\n", kWrapper, kContainer));
  if (base::Error err = base::WriteAll(out, lines)) return err;
  return WritePriorities(out);
}

}  // namespace calmexec

/*
 * Turns a pair of intensity levels into a CPU quota and per-device I/O throttles and applies them
 * to the cgroup of the runner's key, creating that cgroup on first use. Limit and DryRun both
 * start from cgroupLevels. applyLimits then finds the hierarchy, loads or creates the cgroup,
 * moves the current process into it and writes the limits through Cgroup::Update, with the device
 * list parsed from lsblk's listing. ShowLimits reads back the same control files that DryRun
 * prints, in the order of kCpuFiles and kThrottleFiles.
 */
#include "calmexec/cgroups.h"

#include <unistd.h>

#include <charconv>
#include <optional>

#include "base/format.h"
#include "base/line_scanner.h"
#include "base/path.h"
#include "base/whitespace.h"
#include "calmexec/cgroup_manager.h"
#include "calmexec/limits_report.h"
#include "calmexec/operations.h"
#include "calmexec/syslog.h"

namespace calmexec {
namespace {

// Seven entries, one for each level. The CPU share is a percent of one CPU and is turned into a
// quota against kCpuPeriod.
constexpr IntensityTable kCpuShare({20, 34, 48, 62, 76, 90, 100});  // percent of one CPU
// Bytes per second, applied to reads and writes alike: from 1 MiB/s at the first entry to 300
// MiB/s at the last.
constexpr IntensityTable kThroughput({1 << 20, 2 << 20, 5 << 20, 7 << 20, 10 << 20, 12 << 20, 300 << 20});
constexpr IntensityTable kIops({1024, 2048, 3072, 4096, 5120, 6144, 7168});

constexpr int64_t kCpuPeriod = 100000;  // microseconds

// Whether the kernel lists the filesystem type in /proc/filesystems.
bool filesystemSupported(std::string_view name) {
  auto file = fileSystem->Open("/proc/filesystems");
  if (!file) return false;
  base::LineScanner lines(**file);
  while (lines.Next()) {
    std::vector<std::string_view> fields = base::Fields(lines.line());
    // The type is the last field, so lines that carry a "nodev" mark before the name match as
    // well.
    if (!fields.empty() && fields.back() == name) return true;
  }
  return false;
}

// Each controller's directory must be a version-1 cgroup mount: on a unified host, cgroups
// named cpu or blkio at the root are directories too.
bool controllersSupported(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // Checks /sys/fs/cgroup/blkio and /sys/fs/cgroup/cpu in turn; the first that is not a
    // version-1 mount ends the check.
    if (!cgroupV1Mounted(base::JoinPath("/sys/fs/cgroup/", name))) return false;
  }
  return true;
}

// A number as "%d" scans it: an optional sign and decimal digits; returns the rest.
std::optional<int64_t> scanDecimal(std::string_view& text) {
  std::string_view digits = text;
  // from_chars accepts a leading minus but no plus, so a plus is dropped here. "+-5" is refused,
  // because a scan does not read two signs.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Out-of-range values fail here too, rather than wrapping.
  if (ec != std::errc()) return std::nullopt;
  // The prefix removed is measured from text, so a dropped plus is consumed too: "8:0" leaves
  // ":0".
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

// "MAJ:MIN"; what follows the minor number is ignored, as a scan of "%d:%d" does.
std::optional<deviceID> parseDeviceNumber(std::string_view text) {
  auto major = scanDecimal(text);
  // "253:1" gives {253, 1}. "8" with no colon, or the header's "MAJ:MIN", gives nothing.
  if (!major || text.empty() || text.front() != ':') return std::nullopt;
  text.remove_prefix(1);
  auto minor = scanDecimal(text);
  if (!minor) return std::nullopt;
  return deviceID{*major, *minor};
}

bool isNestedEntry(std::string_view name) {
  // A name beginning with any of these prefixes is taken as nested under the device above it, and
  // is left out.
  for (std::string_view mark : {"\u251c\u2500", "\u2514\u2500", "|-", "`-"}) {
    if (name.starts_with(mark)) return true;
  }
  return false;
}

bool isExcludedType(std::string_view type) {
  // Device types left out. Any other type, such as disk, is kept.
  for (std::string_view excluded :
       {"loop", "part", "tape", "printer", "rom", "worm", "processor", "scanner", "mo-disk", "changer"}) {
    if (type == excluded) return true;
  }
  return false;
}

std::vector<ThrottleDevice> throttles(const std::vector<deviceID>& devices, int64_t rate) {
  std::vector<ThrottleDevice> out;
  // Every device gets the same rate; an empty device list gives no throttles.
  for (const deviceID& d : devices) out.push_back({d.Major, d.Minor, rate});
  return out;
}

// The files ShowLimits reads back and DryRun prints, in the order Update writes them.
constexpr const char* kCpuFiles[] = {"cpu.cfs_period_us", "cpu.cfs_quota_us"};
constexpr const char* kThrottleFiles[] = {"blkio.throttle.read_bps_device", "blkio.throttle.read_iops_device",
                                          "blkio.throttle.write_bps_device", "blkio.throttle.write_iops_device"};

}  // namespace

std::string keyCgroupPath(std::string_view subsliceKey) {
  std::string path = std::string(kScanSlice) + "/";
  // Each element before a slash is handled in turn. "on.slice/demand.slice" drops ".slice" from
  // "on" and joins it with "-", giving ".../on-demand.slice". The last element is appended whole,
  // suffix kept.
  for (size_t slash; (slash = subsliceKey.find('/')) != std::string_view::npos;) {
    std::string_view element = subsliceKey.substr(0, slash);
    // Every part of the key ends in ".slice"; a "/" within a part stays one, so that the
    // keys a/b and a-b keep cgroups of their own.
    const bool part = element.ends_with(".slice");
    if (part) element.remove_suffix(6);
    path.append(element).append(part ? "-" : "/");
    subsliceKey.remove_prefix(slash + 1);
  }
  return path.append(subsliceKey);
}

[[nodiscard]] std::expected<std::vector<deviceID>, base::Error> parseBlockDevices(std::string_view listing) {
  base::StringReader reader(listing);
  base::LineScanner lines(reader);
  std::vector<deviceID> devices;
  while (lines.Next()) {
    std::vector<std::string_view> fields = base::Fields(lines.line());
    // The header line passes this field count, but its "MAJ:MIN" does not parse, so it adds no
    // device.
    if (fields.size() < 3) continue;
    if (isNestedEntry(fields[0]) || isExcludedType(fields[2])) continue;
    // A mountpoint of "[SWAP]" marks a swap device.
    if (fields.size() > 3 && fields[3] == "[SWAP]") continue;
    // A line whose device number does not parse is dropped without an error.
    if (auto id = parseDeviceNumber(fields[1])) devices.push_back(*id);
  }
  if (lines.err()) return std::unexpected(base::Errorf("read lsblk output: %w", lines.err()));
  return devices;
}

[[nodiscard]] std::expected<std::vector<deviceID>, base::Error> blockDevices() {
  auto listing = lsblkOutput();
  if (!listing) return std::unexpected(listing.error());
  return parseBlockDevices(*listing);
}

[[nodiscard]] std::expected<CgroupLevels, base::Error> cgroupLevels(uint8_t cpu, uint8_t io, std::string_view backend) {
  auto share = kCpuShare.at(cpu);
  if (!share) return std::unexpected(base::Errorf("CPU intensity level %d is not defined for %s", cpu, backend));
  auto throughput = kThroughput.at(io);
  if (!throughput) return std::unexpected(base::Errorf("IO intensity level %d is not defined for %s", io, backend));
  auto iops = kIops.at(io);
  if (!iops) return std::unexpected(base::Errorf("IOPS intensity level %d is not defined for %s", io, backend));
  // CPU level 3 gives the share 48, so the quota is 48 * 100000 / 100 = 48000 microseconds per
  // 100000-microsecond period.
  return CgroupLevels{*share * kCpuPeriod / 100, kCpuPeriod, *throughput, *iops};
}

base::Error refusedLimits(const std::vector<base::Error>& refused, size_t written) {
  if (refused.empty()) return {};
  // Each refusal is logged separately before the single summary error, so the log keeps the detail
  // even when the caller returns a different error.
  for (const base::Error& err : refused) logLine(base::Sprintf("limit refused: %s", err));
  return base::Errorf("could not update limits for cgroup: %d of %d limits refused", refused.size(), written);
}

// The two mounts first: on a host with only the unified hierarchy, where the kernel still
// lists "cgroup", they are missing, and two statfs calls cost less than the file.
bool Cgroups::Supported() { return controllersSupported({"blkio", "cpu"}) && filesystemSupported("cgroup"); }

LimitResult Cgroups::Limit(uint8_t cpu, uint8_t io, const std::vector<std::string>& command) {
  if (command.empty()) return noCommandGiven();
  // The prepared command is returned even when the limits fail, so the caller gets both the
  // command and the error.
  LimitResult result{NewPreparedCommand(command), {}};
  auto levels = cgroupLevels(cpu, io, Name());
  result.err = levels ? applyLimits(*levels) : levels.error();
  return result;
}

base::Error Cgroups::applyLimits(const CgroupLevels& levels) {
  // An empty key is refused before any path is built from it.
  if (SubsliceKey.empty()) return base::Error::New("subslice key is empty");
  const std::string path = keyCgroupPath(SubsliceKey);

  auto hierarchy = cgroupHierarchy();
  // A hierarchy error is folded into a failed load, so one branch handles both. Any load failure,
  // not only not-exist, leads to Create.
  std::expected<Cgroup, base::Error> cgroup =
      hierarchy ? Cgroup::Load(*fileSystem, *hierarchy, path) : std::unexpected(hierarchy.error());
  if (!cgroup) {
    logLine("cgroup not found, creating new");
    if (!hierarchy) return base::Errorf("could not create cgroup: %w", hierarchy.error());
    cgroup = Cgroup::Create(*fileSystem, *hierarchy, path);
    if (!cgroup) return base::Errorf("could not create cgroup: %w", cgroup.error());
  }
  // The runner's own pid joins before any limit is written, and processes it starts later inherit
  // the cgroup.
  if (base::Error err = cgroup->AddProcess(::getpid()))
    return base::Errorf("could not add self to the cgroup: %w", err);

  CgroupLimits limits;
  limits.cpuPeriod = levels.cpuPeriod;
  limits.cpuQuota = levels.cpuQuota;
  // Without the device list the CPU limit is written all the same.
  auto devices = blockDevices();
  if (devices) {
    limits.readBps = throttles(*devices, levels.throughput);
    limits.writeBps = throttles(*devices, levels.throughput);
    limits.readIops = throttles(*devices, levels.iops);
    limits.writeIops = throttles(*devices, levels.iops);
  }
  // Update runs before the device error is checked, so the CPU limits are still written. Its
  // refusals are logged either way, but when the device list failed, that error is the one
  // returned.
  base::Error refused = refusedLimits(cgroup->Update(limits), Cgroup::Writes(limits));
  if (!devices) return base::Errorf("could not get block devices: %w", devices.error());
  return refused;
}

base::Error Cgroups::ShowLimits(base::Writer& out) {
  const std::string path = keyCgroupPath(SubsliceKey);
  auto hierarchy = cgroupHierarchy();
  if (!hierarchy) return hierarchy.error();
  auto cgroup = Cgroup::Load(*fileSystem, *hierarchy, path);
  // A cgroup that fails to load is shown as "none" with no control files, not as an error.
  std::string lines = "cgroup " + path + (cgroup ? "\n" : " none\n");
  auto read = [&](const std::string& dir, const char* file) -> base::Error {
    auto text = fileSystem->ReadFile(base::JoinPath(dir, file));
    if (!text) return text.error();
    lines += ControlLines(file, *text);
    return {};
  };
  if (cgroup) {
    for (const char* file : kCpuFiles) {
      if (base::Error err = read(cgroup->cpuDir(), file)) return err;
    }
    for (const char* file : kThrottleFiles) {
      if (base::Error err = read(cgroup->blkioDir(), file)) return err;
    }
  }
  if (base::Error err = base::WriteAll(out, lines)) return err;
  return WritePriorities(out);
}

base::Error Cgroups::DryRun(uint8_t cpu, uint8_t io, base::Writer& out) {
  auto levels = cgroupLevels(cpu, io, Name());
  if (!levels) return levels.error();
  std::string lines = "cgroup " + keyCgroupPath(SubsliceKey) + "\n";
  lines += base::Sprintf("%s %d\n%s %d\n", kCpuFiles[0], levels->cpuPeriod, kCpuFiles[1], levels->cpuQuota);
  auto devices = blockDevices();
  for (const char* file : kThrottleFiles) {
    // The iops files take the operations rate; the bps files take the throughput.
    const bool ops = std::string_view(file).ends_with("iops_device");
    // Without a device list no throttle lines are printed, though the cpu lines still are.
    for (const deviceID& d : devices ? *devices : std::vector<deviceID>{}) {
      lines += base::Sprintf("%s %d:%d %d\n", file, d.Major, d.Minor, ops ? levels->iops : levels->throughput);
    }
  }
  if (base::Error err = base::WriteAll(out, lines)) return err;
  // The lines are already written when the device error is returned, and the priorities are then
  // skipped.
  if (!devices) return base::Errorf("could not get block devices: %w", devices.error());
  return WritePriorities(out);
}

}  // namespace calmexec

/*
 * Finds where the version-1 cpu and blkio controllers are mounted. It then opens or creates one
 * cgroup as the same relative path under both mount points and writes process ids and limits into
 * its control files. MountedHierarchy reads the mount table once and returns the CgroupHierarchy
 * that Load and Create join each checked path to. The resulting Cgroup keeps the two directories,
 * cpu first, and every later write goes through writeControlFile on the filesystem it was built
 * with. Update keeps writing after a refusal and returns the refusals, while AddProcess stops at
 * its first failure.
 */
#include "calmexec/cgroup_manager.h"

#include "base/format.h"
#include "base/line_scanner.h"
#include "base/path.h"
#include "base/whitespace.h"

namespace calmexec {
namespace {

constexpr char kMountTable[] = "/proc/self/mounts";

// The mount table writes space, tab, line feed and backslash in paths as octal escapes.
std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Only a backslash followed by three octal digits, the first of them 0-3, is decoded, so the
    // value fits one byte: "my\040cgroups" becomes "my cgroups". Any other backslash is copied as
    // it is.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' &&
        field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Compares whole comma-separated options, so "cpuacct" does not match "cpu". The loop also tests
// the piece after the last comma, and an empty options string counts as one empty option.
bool HasOption(std::string_view options, std::string_view wanted) {
  size_t start = 0;
  while (start <= options.size()) {
    size_t comma = options.find(',', start);
    if (comma == std::string_view::npos) comma = options.size();
    if (options.substr(start, comma - start) == wanted) return true;
    start = comma + 1;
  }
  return false;
}

}  // namespace

base::Error checkCgroupPath(std::string_view path) {
  // CleanPath changing the path is what rejects "..", "." and doubled slashes, so a joined path
  // cannot climb above the hierarchy root.
  if (!base::IsAbsPath(path) || base::CleanPath(path) != path) {
    return base::Errorf("invalid cgroup path %q: not a clean absolute path", path);
  }
  return {};
}

base::Error writeControlFile(base::FileSystem& fs, const std::string& path, std::string_view value) {
  // Created when missing and truncated, as a shell redirection does; cgroup files exist and
  // take each write as one command.
  auto file = fs.OpenFile(path, base::kWriteOnly | base::kCreate | base::kTruncate, 0644);
  if (!file) return file.error();
  base::IoResult r = (*file)->Write(value);
  // A write that reports no error but wrote fewer bytes is still an error, since the kernel must
  // get the value in one piece.
  if (!r.err && r.n != value.size()) r.err = base::Errorf("write %s: short write", path);
  base::Error closed = (*file)->Close();
  // The file is closed in every case; a write error takes precedence over a close error.
  return r.err ? r.err : closed;
}

[[nodiscard]] std::expected<CgroupHierarchy, base::Error> MountedHierarchy(base::FileSystem& fs) {
  auto table = fs.Open(kMountTable);
  if (!table) return std::unexpected(table.error());
  CgroupHierarchy found;
  base::LineScanner lines(**table);
  while (lines.Next()) {
    // device, mount point, type, options, ...
    std::vector<std::string_view> fields = base::Fields(lines.line());
    // Only the type "cgroup" counts, so cgroup2 and tmpfs lines are passed over, as are lines with
    // fewer than four fields.
    if (fields.size() < 4 || fields[2] != "cgroup") continue;
    // The empty check keeps the first mount that carries each controller; later mounts with it are
    // ignored.
    if (found.cpu.empty() && HasOption(fields[3], "cpu")) found.cpu = Unescape(fields[1]);
    if (found.blkio.empty() && HasOption(fields[3], "blkio")) found.blkio = Unescape(fields[1]);
  }
  if (lines.err()) return std::unexpected(base::Errorf("read %s: %w", kMountTable, lines.err()));
  // cpu is checked first, so a host with neither controller reports cpu as missing.
  for (auto [name, dir] : {std::pair{"cpu", &found.cpu}, std::pair{"blkio", &found.blkio}}) {
    if (dir->empty()) {
      return std::unexpected(base::Errorf("no cgroup v1 hierarchy with the %s controller in %s", name, kMountTable));
    }
  }
  return found;
}

[[nodiscard]] std::expected<Cgroup, base::Error> Cgroup::Load(base::FileSystem& fs, const CgroupHierarchy& hierarchy,
                                                              std::string_view path) {
  if (base::Error err = checkCgroupPath(path)) return std::unexpected(err);
  Cgroup cgroup(fs, base::JoinPath(hierarchy.cpu, path), base::JoinPath(hierarchy.blkio, path));
  // Both directories must exist. A Stat error, such as not-exist, is returned unchanged so that
  // callers can tell a missing cgroup apart.
  for (const std::string& dir : cgroup.dirs_) {
    auto info = fs.Stat(dir);
    if (!info) return std::unexpected(info.error());
    if (!info->is_dir) return std::unexpected(base::Errorf("cgroup %s is not a directory", dir));
  }
  return cgroup;
}

[[nodiscard]] std::expected<Cgroup, base::Error> Cgroup::Create(base::FileSystem& fs, const CgroupHierarchy& hierarchy,
                                                                std::string_view path) {
  if (base::Error err = checkCgroupPath(path)) return std::unexpected(err);
  Cgroup cgroup(fs, base::JoinPath(hierarchy.cpu, path), base::JoinPath(hierarchy.blkio, path));
  for (const std::string& dir : cgroup.dirs_) {
    // Existing directories are accepted, so Create on an existing cgroup returns it. A failure in
    // blkio can leave the cpu directory already made.
    if (base::Error err = fs.MkdirAll(dir, 0755)) return std::unexpected(err);
  }
  return cgroup;
}

base::Error Cgroup::AddProcess(pid_t pid) {
  const std::string text = std::to_string(pid);
  // Stops at the first failure, so the process can end up in the cpu cgroup but not in the blkio
  // one.
  for (const std::string& dir : dirs_) {
    if (base::Error err = writeControlFile(*fs_, base::JoinPath(dir, "cgroup.procs"), text)) return err;
  }
  return {};
}

namespace {

// Pairs a throttle file with the CgroupLimits member that holds its devices. Update and Writes
// walk this one table, so the write order and the count agree.
struct Throttle {
  const char* file;
  const std::vector<ThrottleDevice> CgroupLimits::*devices;
};
constexpr Throttle kThrottles[] = {
    {"blkio.throttle.read_bps_device", &CgroupLimits::readBps},
    {"blkio.throttle.read_iops_device", &CgroupLimits::readIops},
    {"blkio.throttle.write_bps_device", &CgroupLimits::writeBps},
    {"blkio.throttle.write_iops_device", &CgroupLimits::writeIops},
};

}  // namespace

size_t Cgroup::Writes(const CgroupLimits& limits) {
  // One write for each set CPU value and one for each device entry. The test's limits give 1 + 1 +
  // 2 + 1 + 1 = 6.
  size_t writes = limits.cpuPeriod.has_value() + limits.cpuQuota.has_value();
  for (const Throttle& t : kThrottles) writes += (limits.*t.devices).size();
  return writes;
}

std::vector<base::Error> Cgroup::Update(const CgroupLimits& limits) {
  std::vector<base::Error> refused;
  // Each refused write is collected and the loop goes on, so one rejected value does not stop the
  // rest.
  auto write = [&](const std::string& dir, const char* file, const std::string& value) {
    if (base::Error err = writeControlFile(*fs_, base::JoinPath(dir, file), value)) refused.push_back(err);
  };
  if (limits.cpuPeriod) write(cpuDir(), "cpu.cfs_period_us", std::to_string(*limits.cpuPeriod));
  if (limits.cpuQuota) write(cpuDir(), "cpu.cfs_quota_us", std::to_string(*limits.cpuQuota));
  for (const Throttle& t : kThrottles) {
    for (const ThrottleDevice& d : limits.*t.devices) {
      // Each value is "major:minor rate", such as "8:0 5", one device per write.
      write(blkioDir(), t.file, base::Sprintf("%d:%d %d", d.major, d.minor, d.rate));
    }
  }
  return refused;
}

}  // namespace calmexec

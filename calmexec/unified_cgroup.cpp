#include "calmexec/unified_cgroup.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>

#include "base/format.h"
#include "base/path.h"
#include "base/whitespace.h"
#include "calmexec/cgroup_manager.h"

namespace calmexec {
namespace {

// Whether a list of controllers ("cpuset cpu io memory") names every one wanted.
bool hasControllers(std::string_view list, const std::vector<std::string_view>& wanted) {
  std::vector<std::string_view> names = base::Fields(list);
  for (std::string_view name : wanted) {
    if (std::find(names.begin(), names.end(), name) == names.end()) return false;
  }
  return true;
}

// "cpu io", or with mark "+", "+cpu +io" as cgroup.subtree_control takes it.
std::string nameList(const std::vector<std::string_view>& controllers, std::string_view mark = "") {
  std::string list;
  for (std::string_view name : controllers) list.append(list.empty() ? "" : " ").append(mark).append(name);
  return list;
}

[[nodiscard]] std::expected<std::string, base::Error> readControlFile(base::FileSystem& fs, const std::string& dir,
                                                                      const char* file) {
  return fs.ReadFile(base::JoinPath(dir, file));
}

// Lets the children of dir have the controllers; writes only when dir does not enable them
// all yet, so that a hierarchy set up before is only read.
base::Error enableForChildren(base::FileSystem& fs, const std::string& dir,
                              const std::vector<std::string_view>& controllers) {
  auto enabled = readControlFile(fs, dir, "cgroup.subtree_control");
  if (!enabled) return enabled.error();
  if (hasControllers(*enabled, controllers)) return {};
  return writeControlFile(fs, base::JoinPath(dir, "cgroup.subtree_control"), nameList(controllers, "+"));
}

// Makes path's missing directories below root, each after its parent enables the controllers
// for its children, so that a refusal high up leaves nothing made below it. Returns path's
// directory.
[[nodiscard]] std::expected<std::string, base::Error> makeWithControllers(
    base::FileSystem& fs, std::string_view root, std::string_view path,
    const std::vector<std::string_view>& controllers) {
  auto offered = readControlFile(fs, std::string(root), "cgroup.controllers");
  if (!offered) return std::unexpected(offered.error());
  if (!hasControllers(*offered, controllers)) {
    return std::unexpected(base::Errorf("the cgroup hierarchy at %s offers %q, not all of %q", root,
                                        base::TrimSpace(*offered), nameList(controllers)));
  }
  std::string dir(root);
  for (std::string_view rest = path.substr(1); !rest.empty();) {
    size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (base::Error err = enableForChildren(fs, dir, controllers)) return std::unexpected(err);
    dir = base::JoinPath(dir, element);
    if (base::Error err = fs.MkdirAll(dir, 0755)) return std::unexpected(err);
  }
  return dir;
}

// A limit as the kernel writes it: a decimal number, or "max" for none.
std::optional<int64_t> parseLimit(std::string_view text) {
  text = base::TrimSpace(text);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void lowerTo(std::optional<int64_t>& limit, std::optional<int64_t> other) {
  if (other && (!limit || *other < *limit)) limit = other;
}

constexpr char kRunPrefix[] = "run-";

// The process id a run's cgroup is named after; none for any other name.
std::optional<pid_t> runPid(std::string_view name) {
  if (!name.starts_with(kRunPrefix)) return std::nullopt;
  name.remove_prefix(sizeof kRunPrefix - 1);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// A run's process keeps its id when it becomes the command, so its cgroup is done with once
// no process has that id; this process's own id names a cgroup of an earlier process.
void removeEndedRuns(base::FileSystem& fs, const std::string& dir, pid_t self) {
  auto names = fs.ReadDir(dir);
  if (!names) return;
  for (const std::string& name : *names) {
    std::optional<pid_t> pid = runPid(name);
    if (!pid || (*pid != self && !(::kill(*pid, 0) != 0 && errno == ESRCH))) continue;
    // One that still holds processes is kept, as the kernel refuses to remove it.
    fs.Remove(base::JoinPath(dir, name)).IgnoreError();
  }
}

}  // namespace

bool IsUnifiedHierarchy(const char* path) {
  struct statfs info;
  return ::statfs(path, &info) == 0 && info.f_type == CGROUP2_SUPER_MAGIC;
}

bool IsVersion1Hierarchy(const char* path) {
  struct statfs info;
  return ::statfs(path, &info) == 0 && info.f_type == CGROUP_SUPER_MAGIC;
}

[[nodiscard]] std::expected<CallerLimits, base::Error> ReadCallerLimits(base::FileSystem& fs, std::string_view root) {
  auto membership = fs.ReadFile("/proc/self/cgroup");
  if (!membership) return std::unexpected(membership.error());
  // The unified hierarchy's line is "0::/PATH"; the version-1 ones have a controller list.
  std::optional<std::string_view> path;
  for (std::string_view rest = *membership; !rest.empty();) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("0::/")) path = line.substr(3);
  }
  if (!path) return std::unexpected(base::Error::New("/proc/self/cgroup names no cgroup of the unified hierarchy"));

  CallerLimits limits;
  for (std::string dir = base::CleanPath(*path); dir != "/"; dir = base::DirName(dir)) {
    const std::string here = base::JoinPath(root, dir);
    auto read = [&](const char* file) -> std::optional<int64_t> {
      auto text = readControlFile(fs, here, file);
      return text ? parseLimit(*text) : std::nullopt;
    };
    lowerTo(limits.memoryMax, read("memory.max"));
    lowerTo(limits.memoryHigh, read("memory.high"));
    lowerTo(limits.pidsMax, read("pids.max"));
  }
  return limits;
}

std::vector<std::string_view> ControllersFor(const CallerLimits& carried) {
  std::vector<std::string_view> controllers = {"cpu", "io"};
  if (carried.memoryMax || carried.memoryHigh) controllers.push_back("memory");
  if (carried.pidsMax) controllers.push_back("pids");
  return controllers;
}

[[nodiscard]] std::expected<UnifiedCgroup, base::Error> UnifiedCgroup::Prepare(
    base::FileSystem& fs, std::string_view root, std::string_view path,
    const std::vector<std::string_view>& controllers) {
  if (base::Error err = checkCgroupPath(path)) return std::unexpected(err);
  // Most runs find the cgroup as an earlier run with the key left it: then nothing above it
  // needs to be read.
  const std::string dir = base::JoinPath(root, path);
  auto enabled = readControlFile(fs, dir, "cgroup.subtree_control");
  if (enabled && hasControllers(*enabled, controllers)) return UnifiedCgroup(fs, dir);

  auto made = makeWithControllers(fs, root, path, controllers);
  if (!made) return std::unexpected(made.error());
  if (base::Error err = enableForChildren(fs, *made, controllers)) return std::unexpected(err);
  return UnifiedCgroup(fs, *made);
}

[[nodiscard]] std::expected<UnifiedCgroup, base::Error> UnifiedCgroup::JoinRun(pid_t pid, const CallerLimits& carried) {
  removeEndedRuns(*fs_, dir_, pid);
  UnifiedCgroup run(*fs_, base::JoinPath(dir_, kRunPrefix + std::to_string(pid)));
  if (base::Error err = fs_->MkdirAll(run.dir_, 0755)) return std::unexpected(err);
  for (auto [file, limit] : {std::pair{"memory.max", carried.memoryMax}, std::pair{"memory.high", carried.memoryHigh},
                             std::pair{"pids.max", carried.pidsMax}}) {
    if (!limit) continue;
    if (base::Error err = writeControlFile(*fs_, base::JoinPath(run.dir_, file), std::to_string(*limit))) {
      return std::unexpected(err);
    }
  }
  if (base::Error err = writeControlFile(*fs_, base::JoinPath(run.dir_, "cgroup.procs"), std::to_string(pid))) {
    return std::unexpected(err);
  }
  return run;
}

std::vector<base::Error> UnifiedCgroup::Update(const UnifiedLimits& limits) {
  std::vector<base::Error> refused;
  auto write = [&](const char* file, const std::string& value) {
    if (base::Error err = writeControlFile(*fs_, base::JoinPath(dir_, file), value)) refused.push_back(err);
  };
  write("cpu.max", base::Sprintf("%d %d", limits.cpuQuota, limits.cpuPeriod));
  for (const IoMax& d : limits.io) {
    write("io.max",
          base::Sprintf("%d:%d rbps=%d wbps=%d riops=%d wiops=%d", d.major, d.minor, d.bps, d.bps, d.iops, d.iops));
  }
  return refused;
}

}  // namespace calmexec

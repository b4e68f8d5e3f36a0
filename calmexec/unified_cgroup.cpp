#include "calmexec/unified_cgroup.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>

#include "base/format.h"
#include "base/path.h"
#include "base/whitespace.h"
#include "calmexec/cgroup_manager.h"

namespace calmexec {
namespace {

constexpr std::string_view kControllers[] = {"cpu", "io"};

// Whether a list of controllers ("cpuset cpu io memory") names both of ours.
bool hasOurControllers(std::string_view list) {
  std::vector<std::string_view> names = base::Fields(list);
  for (std::string_view wanted : kControllers) {
    if (std::find(names.begin(), names.end(), wanted) == names.end()) return false;
  }
  return true;
}

[[nodiscard]] std::expected<std::string, base::Error> readControlFile(base::FileSystem& fs, const std::string& dir,
                                                                      const char* file) {
  return fs.ReadFile(base::JoinPath(dir, file));
}

// Lets the children of dir have the cpu and io controllers; writes only when dir does not
// enable both yet, so that a hierarchy set up before is only read.
base::Error enableForChildren(base::FileSystem& fs, const std::string& dir) {
  auto enabled = readControlFile(fs, dir, "cgroup.subtree_control");
  if (!enabled) return enabled.error();
  if (hasOurControllers(*enabled)) return {};
  return writeControlFile(fs, base::JoinPath(dir, "cgroup.subtree_control"), "+cpu +io");
}

// Whether dir is a cgroup that has both controllers and enables none for cgroups below it,
// so that it can take the runner as it stands.
base::Error checkJoinable(base::FileSystem& fs, const std::string& dir) {
  auto controllers = readControlFile(fs, dir, "cgroup.controllers");
  if (!controllers) return controllers.error();
  if (!hasOurControllers(*controllers)) {
    return base::Errorf("cgroup %s has no cpu or no io controller: %q", dir, base::TrimSpace(*controllers));
  }
  auto own = readControlFile(fs, dir, "cgroup.subtree_control");
  if (!own) return own.error();
  if (!base::TrimSpace(*own).empty()) {
    // Made an ancestor of another key's cgroup (x of x-y): it may hold no process now.
    return base::Errorf("cgroup %s enables controllers for cgroups below it and cannot hold processes", dir);
  }
  return {};
}

// Makes path's missing directories below root, each after its parent enables the controllers
// for its children, so that a refusal high up leaves nothing made below it. Returns path's
// directory.
[[nodiscard]] std::expected<std::string, base::Error> makeWithControllers(base::FileSystem& fs, std::string_view root,
                                                                          std::string_view path) {
  auto offered = readControlFile(fs, std::string(root), "cgroup.controllers");
  if (!offered) return std::unexpected(offered.error());
  if (!hasOurControllers(*offered)) {
    return std::unexpected(base::Errorf("the cgroup hierarchy at %s offers no cpu or no io controller", root));
  }
  std::string dir(root);
  for (std::string_view rest = path.substr(1); !rest.empty();) {
    size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (base::Error err = enableForChildren(fs, dir)) return std::unexpected(err);
    dir = base::JoinPath(dir, element);
    if (base::Error err = fs.MkdirAll(dir, 0755)) return std::unexpected(err);
  }
  return dir;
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

[[nodiscard]] std::expected<UnifiedCgroup, base::Error> UnifiedCgroup::Prepare(base::FileSystem& fs,
                                                                               std::string_view root,
                                                                               std::string_view path) {
  if (base::Error err = checkCgroupPath(path)) return std::unexpected(err);
  // Most runs find the cgroup as an earlier run with the key left it: then nothing above it
  // needs to be read.
  const std::string leaf = base::JoinPath(root, path);
  if (!checkJoinable(fs, leaf)) return UnifiedCgroup(fs, leaf);

  auto dir = makeWithControllers(fs, root, path);
  if (!dir) return std::unexpected(dir.error());
  if (base::Error err = checkJoinable(fs, *dir)) return std::unexpected(err);
  return UnifiedCgroup(fs, *dir);
}

base::Error UnifiedCgroup::PrepareParent(base::FileSystem& fs, std::string_view root, std::string_view path) {
  if (base::Error err = checkCgroupPath(path)) return err;
  auto enabled = readControlFile(fs, base::JoinPath(root, path), "cgroup.subtree_control");
  if (enabled && hasOurControllers(*enabled)) return {};
  auto dir = makeWithControllers(fs, root, path);
  return dir ? enableForChildren(fs, *dir) : dir.error();
}

base::Error UnifiedCgroup::AddProcess(pid_t pid) {
  return writeControlFile(*fs_, base::JoinPath(dir_, "cgroup.procs"), std::to_string(pid));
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

// The operating-system operations of the runner, each one program-wide value that is set to
// the real thing at start and that tests replace.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs/filesystem.h"
#include "base/io.h"
#include "calmexec/cgroup_manager.h"
#include "calmexec/limiter.h"

namespace calmexec {

// Every file the runner reads or writes: the release files, /proc, the cgroup hierarchies.
extern base::FileSystem* fileSystem;

// Where the cpu and blkio controllers are mounted; by default found in the mount table of
// fileSystem.
extern std::function<std::expected<CgroupHierarchy, base::Error>()> cgroupHierarchy;

// Whether /sys/fs/cgroup is the unified hierarchy; by default told by its filesystem type.
extern std::function<bool()> unifiedHierarchyMounted;

// Whether a version-1 cgroup hierarchy is mounted at path (a link followed); by default told
// by its filesystem type, so that a directory of that name is not taken for one.
extern std::function<bool(const std::string& path)> cgroupV1Mounted;

// The listing of "lsblk -n -o NAME,MAJ:MIN,TYPE,MOUNTPOINT" (found by LookCommand), its standard
// output and error together; an error when it cannot start or exits with a non-zero status.
extern std::function<std::expected<std::string, base::Error>()> lsblkOutput;

// Runs the command as a child with the runner's environment, its standard input and output on
// the null device and its standard error copied to errors, and waits for it. An error when it
// cannot start or exits with a non-zero status.
extern std::function<base::Error(const PreparedCommand& cmd, base::Writer& errors)> runCmd;

// Replaces the process image with path, given args as its argument vector and env as its
// environment. Returns only on failure, with the system's error ("no such file or directory"
// for an empty path).
extern std::function<base::Error(const std::string& path, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env)>
    execCmd;

}  // namespace calmexec

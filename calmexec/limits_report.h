// What `show --key` and `run --dry-run` print after the backend's name: the limits of a run,
// one line each, named as the kernel's control files and calls name them, so that what a
// dry run would apply and what show reads back compare line by line.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace calmexec {

// Each line of a control file's text as "NAME LINE"; nothing for an empty file.
std::string ControlLines(std::string_view name, std::string_view text);

// "nice N" and "ioprio CLASS LEVEL": the nice value and the I/O priority of this process, as
// the kernel reports them. A cgroup backend leaves both as they are, for the command to keep.
base::Error WritePriorities(base::Writer& out);

// "ioprio CLASS LEVEL" for an encoded I/O priority, the class named as ionice(1) names it
// ("none", "realtime", "best-effort", "idle").
std::string IoprioLine(int prio);

}  // namespace calmexec

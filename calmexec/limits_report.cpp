/*
 * Formats the limit lines: control-file text prefixed by its name, and this process's nice value
 * and I/O priority read back from the kernel.
 */
#include "calmexec/limits_report.h"

#include <sys/resource.h>

#include <cerrno>

#include "base/format.h"
#include "base/fs/filesystem.h"
#include "calmexec/ionice/macros.h"
#include "calmexec/ionice/syscall.h"

namespace calmexec {

std::string ControlLines(std::string_view name, std::string_view text) {
  std::string lines;
  for (std::string_view rest = text; !rest.empty();) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line counts even with no final newline, and empty lines are skipped: name "n" with
    // text "a\n\nb" gives "n a\nn b\n".
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty()) lines.append(name).append(" ").append(line).append("\n");
  }
  return lines;
}

std::string IoprioLine(int prio) {
  static constexpr const char* kClasses[] = {"none", "realtime", "best-effort", "idle"};
  int io_class = ionice::PrioClass(prio);
  // A class outside 0 to 3 prints as "unknown" instead of indexing past the table; ValueToPrio(2,
  // 4), which is 16388, gives "ioprio best-effort 4".
  const char* name = io_class >= 0 && io_class < 4 ? kClasses[io_class] : "unknown";
  return base::Sprintf("ioprio %s %d\n", name, ionice::PrioLevel(prio));
}

base::Error WritePriorities(base::Writer& out) {
  // getpriority may answer -1 as a value: only errno tells a failure.
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, 0);
  if (nice == -1 && errno != 0) return base::Errorf("getpriority: %w", base::ErrnoError(errno));
  auto prio = ionice::GetIOPriority(ionice::IOPRIO_WHO_PROCESS, 0);
  if (!prio) return base::Errorf("ioprio_get: %w", prio.error());
  return base::WriteAll(out, base::Sprintf("nice %d\n", nice) + IoprioLine(*prio));
}

}  // namespace calmexec

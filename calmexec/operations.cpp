#include "calmexec/operations.h"

#include "base/process/capture.h"
#include "base/process/exec.h"
#include "base/process/pipe.h"
#include "base/process/process.h"
#include "calmexec/unified_cgroup.h"

namespace calmexec {
namespace {

// Runs argv with the write end of a pipe as the chosen streams and everything written there
// copied to sink; the error of a failed start or a non-zero exit status.
base::Error runCapturing(const std::vector<std::string>& argv, bool capture_stdout, base::Writer& sink) {
  auto pipe = base::NewPipe();
  if (!pipe) return pipe.error();
  base::ChildOptions options;
  options.argv = argv;
  options.stderr_fd = pipe->write_end.get();
  if (capture_stdout) options.stdout_fd = pipe->write_end.get();
  auto child = base::Child::Start(options);
  pipe->write_end.Reset();
  if (!child) return child.error();
  // Read whole before it is handed on, so that a failing sink never cuts the command short.
  base::StringWriter output;
  base::CaptureOutput outputs[] = {{std::move(pipe->read_end), &output}};
  base::Capture({}, outputs).IgnoreError();
  base::WriteAll(sink, output.bytes()).IgnoreError();
  auto status = child->Wait();
  if (!status) return status.error();
  return base::ExitError(*status);
}

[[nodiscard]] std::expected<std::string, base::Error> runLsblk() {
  auto lsblk = LookCommand("lsblk");
  if (!lsblk) return std::unexpected(lsblk.error());
  base::StringWriter output;
  if (base::Error err = runCapturing({*lsblk, "-n", "-o", "NAME,MAJ:MIN,TYPE,MOUNTPOINT"}, true, output)) {
    return std::unexpected(err);
  }
  return output.bytes();
}

base::Error runChild(const PreparedCommand& cmd, base::Writer& errors) {
  std::vector<std::string> argv = cmd.Args;
  if (!cmd.Path.empty()) argv.front() = cmd.Path;
  return runCapturing(argv, false, errors);
}

}  // namespace

base::FileSystem* fileSystem = &base::OsFileSystem();
std::function<std::expected<CgroupHierarchy, base::Error>()> cgroupHierarchy = [] {
  return MountedHierarchy(*fileSystem);
};
std::function<bool()> unifiedHierarchyMounted = [] { return IsUnifiedHierarchy(kUnifiedMount); };
std::function<bool(const std::string&)> cgroupV1Mounted = [](const std::string& path) {
  return IsVersion1Hierarchy(path.c_str());
};
std::function<std::expected<std::string, base::Error>()> lsblkOutput = runLsblk;
std::function<base::Error(const PreparedCommand&, base::Writer&)> runCmd = runChild;
std::function<base::Error(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&)>
    execCmd = base::Exec;

}  // namespace calmexec

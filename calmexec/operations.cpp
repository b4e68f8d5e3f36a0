#include "calmexec/operations.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/process.h"

namespace calmexec {
namespace {

// Reads fd to its end into sink, then closes it.
void Drain(int fd, base::Writer& sink) {
  base::FdReader reader(fd);
  std::string data;
  base::ReadAll(reader, data).IgnoreError();
  base::WriteAll(sink, data).IgnoreError();
  ::close(fd);
}

// Runs argv with the write end of a pipe as the chosen streams and everything written there
// copied to sink; the error of a failed start or a non-zero exit status.
base::Error runCapturing(const std::vector<std::string>& argv, bool capture_stdout, base::Writer& sink) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::SyscallError("pipe", errno);
  base::ChildOptions options;
  options.argv = argv;
  options.stderr_fd = fds[1];
  if (capture_stdout) options.stdout_fd = fds[1];
  auto child = base::Child::Start(options);
  ::close(fds[1]);
  if (!child) {
    ::close(fds[0]);
    return child.error();
  }
  Drain(fds[0], sink);
  auto status = child->Wait();
  if (!status) return status.error();
  return base::ExitError(*status);
}

std::expected<std::string, base::Error> runLsblk() {
  base::StringWriter output;
  if (base::Error err = runCapturing({"lsblk", "-n", "-o", "NAME,MAJ:MIN,TYPE,MOUNTPOINT"}, true, output)) {
    return std::unexpected(err);
  }
  return output.bytes();
}

base::Error runChild(const PreparedCommand& cmd, base::Writer& errors) {
  std::vector<std::string> argv = cmd.Args;
  if (!cmd.Path.empty()) argv.front() = cmd.Path;
  return runCapturing(argv, false, errors);
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

base::Error execProgram(const std::string& path, const std::vector<std::string>& args,
                        const std::vector<std::string>& env) {
  if (path.empty()) return base::ErrnoError(ENOENT);
  std::vector<std::string> argv = args;
  std::vector<std::string> envp = env;
  ::execve(path.c_str(), Pointers(argv).data(), Pointers(envp).data());
  return base::ErrnoError(errno);
}

}  // namespace

base::FileSystem* fileSystem = &base::OsFileSystem();
std::function<std::expected<CgroupHierarchy, base::Error>()> cgroupHierarchy = [] {
  return MountedHierarchy(*fileSystem);
};
std::function<std::expected<std::string, base::Error>()> lsblkOutput = runLsblk;
std::function<base::Error(const PreparedCommand&, base::Writer&)> runCmd = runChild;
std::function<base::Error(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&)>
    execCmd = execProgram;

}  // namespace calmexec

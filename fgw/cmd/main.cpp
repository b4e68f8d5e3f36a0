/*
 * Answers a version request, or runs the inspector on the arguments after argv[0] with stdout,
 * stderr, the OS filesystem and the environment, exiting with run's code.
 */
#include <unistd.h>

#include "base/fs/filesystem.h"
#include "base/io.h"
#include "base/process/exec.h"
#include "base/version.h"
#include "fgw/cmd/spoolpeek.h"

int main(int argc, char** argv) {
  if (auto code = base::AnswerVersion("spoolpeek", argc, argv)) return *code;
  base::FdWriter out(STDOUT_FILENO);
  base::FdWriter err(STDERR_FILENO);
  const std::vector<std::string> env = base::ThisProcessEnvironment();
  return spoolpeek::run(std::vector<std::string>(argv + 1, argv + argc), out, err, base::OsFileSystem(), env);
}

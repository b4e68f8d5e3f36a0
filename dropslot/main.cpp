/*
 * Process entry: passes the arguments after the program name, the environment, stdin, stderr and
 * the real filesystem to dropslot::run, and exits with its code.
 */
#include <unistd.h>

#include "base/fs/filesystem.h"
#include "base/io.h"
#include "base/process/exec.h"
#include "base/version.h"
#include "dropslot/run.h"

int main(int argc, char** argv) {
  // When AnswerVersion gives a code, the process exits with it before any input is read.
  if (auto code = base::AnswerVersion("dropslot", argc, argv)) return *code;
  const std::vector<std::string> env = base::ThisProcessEnvironment();
  base::FdReader input(STDIN_FILENO);
  base::FdWriter errors(STDERR_FILENO);
  return dropslot::run(std::vector<std::string>(argv + 1, argv + argc), env, input, errors, base::OsFileSystem());
}

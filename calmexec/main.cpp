/*
 * Answers a version request and exits; otherwise runs start-up and hands argv, the environment and
 * the standard streams to calmexec::Main, whose result becomes the exit status.
 */
#include <unistd.h>

#include "base/io.h"
#include "base/process/exec.h"
#include "base/version.h"
#include "calmexec/run.h"
#include "utils/os.h"

int main(int argc, char** argv) {
  if (auto code = base::AnswerVersion("calmexec", argc, argv)) return *code;
  utils::StartUp();

  const std::vector<std::string> env = base::ThisProcessEnvironment();
  base::FdWriter out(STDOUT_FILENO);
  base::FdWriter err(STDERR_FILENO);
  return calmexec::Main(std::vector<std::string>(argv, argv + argc), env, out, err);
}

#include <unistd.h>

#include "base/io.h"
#include "base/version.h"
#include "calmexec/run.h"
#include "utils/os.h"

extern char** environ;

int main(int argc, char** argv) {
  if (auto code = base::AnswerVersion("calmexec", argc, argv)) return *code;
  utils::StartUp();

  size_t count = 0;
  while (environ[count] != nullptr) ++count;
  std::vector<std::string> env(environ, environ + count);
  base::FdWriter out(STDOUT_FILENO);
  base::FdWriter err(STDERR_FILENO);
  return calmexec::Main(std::vector<std::string>(argv, argv + argc), env, out, err);
}

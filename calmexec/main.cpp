#include <unistd.h>

#include "base/io.h"
#include "base/version.h"
#include "calmexec/run.h"
#include "utils/os.h"

extern char** environ;

int main(int argc, char** argv) {
  if (auto code = base::AnswerVersion("calmexec", argc, argv)) return *code;
  utils::StartUp();

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  base::FdWriter out(STDOUT_FILENO);
  base::FdWriter err(STDERR_FILENO);
  return calmexec::Main(std::vector<std::string>(argv, argv + argc), env, out, err);
}

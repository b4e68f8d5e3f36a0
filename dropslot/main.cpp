#include <unistd.h>

#include "base/fs/filesystem.h"
#include "base/io.h"
#include "base/version.h"
#include "dropslot/run.h"

extern char** environ;

int main(int argc, char** argv) {
  if (auto code = base::AnswerVersion("dropslot", argc, argv)) return *code;
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  base::FdReader input(STDIN_FILENO);
  base::FdWriter errors(STDERR_FILENO);
  return dropslot::run(std::vector<std::string>(argv + 1, argv + argc), env, input, errors, base::OsFileSystem());
}

#include <signal.h>
#include <unistd.h>

#include "base/fs/filesystem.h"
#include "base/io.h"
#include "base/version.h"
#include "spoolship/spoolship.h"

int main(int argc, char** argv) {
  if (auto code = base::AnswerVersion("spoolship", argc, argv)) return *code;
  // A broker that drops the connection, or a reader of the diagnostics that goes, is an
  // error of the write, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  base::FdWriter err(STDERR_FILENO);
  return spoolship::run(std::vector<std::string>(argv + 1, argv + argc), err, base::OsFileSystem());
}

#include <unistd.h>

#include "base/filesystem.h"
#include "base/io.h"
#include "dropslot/run.h"

int main(int argc, char** argv) {
  base::FdReader input(STDIN_FILENO);
  base::FdWriter errors(STDERR_FILENO);
  return dropslot::run(std::vector<std::string>(argv + 1, argv + argc), input, errors, base::OsFileSystem());
}

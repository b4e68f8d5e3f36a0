// faultrelay: runs a command and reports its failure to the error-tracking service, or sends
// one event built from its options.
#include <signal.h>

#include <string>
#include <vector>

#include "faultrelay/startup.h"
#include "utils/os.h"

int main(int argc, char** argv) {
  utils::StartUp();
  // A reader that goes away must not kill the reporter while the command still runs: the
  // write fails instead, and the command's outcome is still reported. Children start with
  // the default disposition again.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  faultrelay::Hooks& hooks = faultrelay::DefaultHooks();
  hooks.exit(faultrelay::Main(args, hooks));
}

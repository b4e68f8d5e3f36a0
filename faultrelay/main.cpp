// faultrelay: runs a command and reports its failure to the error-tracking service, or sends
// one event built from its options.
#include <signal.h>

#include <string>
#include <vector>

#include "base/process/process.h"
#include "base/process/standard_streams.h"
#include "faultrelay/startup.h"
#include "utils/os.h"

int main(int argc, char** argv) {
  // Before anything is opened: a pipe that took descriptor 2 would get what the command writes
  // there.
  base::ReserveStandardStreams();
  utils::StartUp();
  // A reader that goes away must not kill the reporter while the command still runs: the
  // write fails instead, and the command's outcome is still reported. Children start with
  // the disposition the reporter started with.
  base::IgnoreSignalForThisProcess(SIGPIPE);
  // Under an ignored SIGCHLD the kernel reaps children at once and their exit status is lost;
  // the reporter needs it, so it takes the default back (which its children then get too).
  signal(SIGCHLD, SIG_DFL);
  std::vector<std::string> args(argv + 1, argv + argc);
  faultrelay::Hooks& hooks = faultrelay::DefaultHooks();
  hooks.version = KOVRIN_VERSION;
  hooks.exit(faultrelay::Main(args, hooks));
}

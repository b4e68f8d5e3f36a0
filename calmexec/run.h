// The runner's top level: the probe of the backends, `show`, and `run`, which applies the
// limits and replaces the process with the command.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "calmexec/config.h"
#include "calmexec/limiter.h"

namespace calmexec {

// Shown after a command-line error, on standard output.
extern const char usageText[];

// The first backend of the list that is supported on this host, or nullptr; the later ones
// are not asked.
SupportedLimiter* probeLimiters(const std::vector<SupportedLimiter*>& limiters);

// Carries out the config's action with limiter: `show` prints the backend's name on out;
// `run` applies the limits (a failure is logged, and the command runs all the same) and
// executes the command with env through execCmd, which returns only on failure. A cliError
// marks a misuse of the command line.
base::Error Run(Limiter* limiter, const Config& config, const std::vector<std::string>& env, base::Writer& out);

// The whole program from its argument vector on; returns the exit status, unless the
// command has taken the process's place.
int Main(const std::vector<std::string>& argv, const std::vector<std::string>& env, base::Writer& out,
         base::Writer& err);

}  // namespace calmexec

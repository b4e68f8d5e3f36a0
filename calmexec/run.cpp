/*
 * Holds the runner's entry point. Main handles help and parse failures with the usage text, builds
 * the four backends in a fixed order of preference, lets probeLimiters pick the first supported
 * one and hands it to Run. Run answers show with the backend's name, plus its limits when a key is
 * given, and answers run by applying the limits and replacing the process through execCmd. A
 * cliError prints its message and the usage, any other error goes to the log, and both give status
 * 1.
 */
#include "calmexec/run.h"

#include "base/flags.h"
#include "base/format.h"
#include "base/print.h"
#include "calmexec/cgroups.h"
#include "calmexec/cgroups2.h"
#include "calmexec/nice.h"
#include "calmexec/operations.h"
#include "calmexec/syslog.h"
#include "calmexec/vesk.h"

namespace calmexec {

const char usageText[] =
    "Usage:\n"
    "\n"
    "calmexec show - print current available intensity backend.\n"
    "calmexec run --intensity-io 3 --intensity-cpu 3 --key on-demand <cmd> <args> ... - run given command with "
    "arguments,\n"
    "\tusing specified key, IO and CPU intensity. Note: key and both CPU and IO intensity must be specified";

SupportedLimiter* probeLimiters(const std::vector<SupportedLimiter*>& limiters) {
  for (SupportedLimiter* limiter : limiters) {
    if (limiter->Supported()) return limiter;
  }
  return nullptr;
}

base::Error Run(Limiter* limiter, const Config& config, const std::vector<std::string>& env, base::Writer& out) {
  if (limiter == nullptr) return base::Error::New("limiting method not detected");
  if (config.Action == "show") {
    if (base::Error err = base::WriteAll(out, limiter->Name() + "\n")) return err;
    // The limits are shown only when --key names a slice; with an empty key, show ends after the
    // name.
    return config.Key.empty() ? base::Error() : limiter->ShowLimits(out);
  }
  if (config.Action != "run") return newCliError("unknown action");
  if (config.TailArgs.empty()) return newCliError("no command given");

  // Parse has kept both levels within 1 to 7.
  const auto cpu = static_cast<uint8_t>(config.IntensityCPU), io = static_cast<uint8_t>(config.IntensityIO);
  if (config.DryRun) {
    if (base::Error err = base::WriteAll(out, limiter->Name() + "\n")) return err;
    // As a run would: logged, and no failure of calmexec's own.
    if (base::Error err = limiter->DryRun(cpu, io, out)) logLine(base::Sprintf("failed to apply limits: %s", err));
    return {};
  }
  LimitResult limited = limiter->Limit(cpu, io, config.TailArgs);
  if (limited.err) logLine(base::Sprintf("failed to apply limits: %s", limited.err));
  // Without a command the backend could not prepare one, so its error is the result; otherwise any
  // limit error has already been logged and the command runs as the backend prepared it.
  if (!limited.command) return limited.err;
  base::Error failed = execCmd(limited.command->Path, limited.command->Args, env);
  // execCmd comes back only on failure; the command is named by its first argument as written,
  // e.g. exec: "kovrin-no-such-command": no such file or directory.
  return failed ? base::Errorf("exec: %q: %w", limited.command->Args.front(), failed) : failed;
}

int Main(const std::vector<std::string>& argv, const std::vector<std::string>& env, base::Writer& out,
         base::Writer& err) {
  // The log is set up before anything can fail, so that later failures carry the program's base
  // name as tag; an empty argv gives an empty tag.
  logToSyslog(argv.empty() ? "" : argv[0], err);
  if (argv.size() > 1 && (argv[1] == "-h" || argv[1] == "--help")) {
    base::Fprintf(out, "%s\n", usageText);
    return 0;
  }
  auto config = NewConfig(argv, err);
  // The flag parser has listed run's flags on err already.
  if (!config && base::Is(config.error(), base::ErrHelp)) {
    base::Fprintf(out, "%s\n", usageText);
    return 0;
  }
  if (!config) {
    base::Fprintf(err, "failed to parse args: %v\n", config.error());
    base::Fprintf(out, "%s\n", usageText);
    return 1;
  }

  // The list order is the preference: vesk, then version-1 cgroups, the unified hierarchy, and
  // nice last.
  VESK vesk;
  Cgroups cgroups(config->Key);
  UnifiedCgroups unified(config->Key);
  Nice nice;
  base::Error failed = Run(probeLimiters({&vesk, &cgroups, &unified, &nice}), *config, env, out);
  if (!failed) return 0;
  // Only command-line misuse earns the usage text on standard output; other failures reach just
  // the log.
  if (base::As<cliError>(failed)) {
    base::Fprintf(err, "%v\n", failed);
    base::Fprintf(out, "%s\n", usageText);
    return 1;
  }
  logLine(failed.Text());
  return 1;
}

}  // namespace calmexec

// The reporter's command line: its two modes, wrapped-command and event-emission, and the
// record that the parser turns the arguments into.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "faultrelay/time_limit.h"
#include "sentry/check_in.h"

namespace faultrelay {

struct ParsedArgs {
  std::string Project = "agent";            // -p, --project; checked by the start-up
  std::vector<std::string> WrappedCommand;  // the command and its arguments, unchanged
  bool EventMode = false;                   // any event option was given, even with an empty value
  std::string Message;                      // --message
  std::string Level;                        // --level
  std::vector<std::string> Fingerprint;     // each --fingerprint, in order
  std::vector<std::string> Tags;            // each --tag, unparsed, in order
  std::vector<std::string> Extras;          // each --extra, unparsed, in order
  std::string Timeout;                      // --timeout, unparsed (a duration: 90s, 10m)
  std::string KillAfter;                    // --kill-after, unparsed
  std::string Monitor;                      // --monitor: the slug of the monitor to check in with
  std::string Schedule;                     // --schedule: its crontab
  std::string CheckinMargin;                // --checkin-margin, unparsed minutes
  std::string MaxRuntime;                   // --max-runtime, unparsed minutes
  bool Help = false;                        // -h or --help: print the usage and run nothing
  bool Version = false;                     // --version: print the version and run nothing
};

// What -h and --help print on standard output.
extern const char kUsage[];

// Parses the arguments that follow the program's name. Options are recognised only in front
// of the command: the first argument that is no option ("-x", "--message=hi" and "" among
// them) begins the wrapped command, and "--" ends the options. Every option takes the next
// argument as its value, whatever it looks like; a value option in last place fails with
// "flag NAME requires a value". -h, --help and --version take no value and end the parsing:
// the rest is not looked at. On failure the record is not returned.
[[nodiscard]] std::expected<ParsedArgs, base::Error> parseArgs(const std::vector<std::string>& args);

enum class Mode { kWrappedCommand, kEventEmission };

// The mode a parsed record asks for. When it asks for none, returns the exit code to end with
// instead: 2 after writing the cannot-mix line to errors when event options come with a
// command or with an option of a wrapped command (--timeout, --monitor, ...), 1 without a word
// when there is nothing to do.
[[nodiscard]] std::expected<Mode, int> selectMode(const ParsedArgs& args, base::Writer& errors);

// The time limit that --timeout and --kill-after ask for (the grace 10 s unless told), or none.
// Fails on a malformed duration ("--timeout: time: invalid duration ..."), a limit or grace
// below zero, a zero limit, and a grace without a limit.
[[nodiscard]] std::expected<std::optional<TimeLimitOptions>, base::Error> timeLimit(const ParsedArgs& args);

struct MonitorOptions {
  std::string slug;
  std::optional<sentry::MonitorConfig> config;  // with --schedule
};

// The monitor that --monitor names, with the configuration of --schedule, --checkin-margin and
// --max-runtime, or none (also for an empty slug). Fails on minutes that are no whole number
// above zero, any of the three without a monitor, and a margin or run time without a schedule.
[[nodiscard]] std::expected<std::optional<MonitorOptions>, base::Error> monitor(const ParsedArgs& args);

}  // namespace faultrelay

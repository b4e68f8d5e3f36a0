/*
 * Turns faultrelay's argument list into ParsedArgs, then checks how the options combine. parseArgs
 * walks the arguments two at a time, as option and value; the argument after "--", or the first
 * one that is no known option, starts the wrapped command. -h/--help and --version stop the walk.
 * apply stores each value and sets EventMode for the event fields only. selectMode, timeLimit and
 * monitor then read the stored strings. They refuse event fields mixed with a command, options
 * given without the ones they need, and durations or minute counts that are malformed or out of
 * range.
 */
#include "faultrelay/args.h"

#include <charconv>
#include <string_view>

#include "base/format.h"
#include "base/print.h"
#include "faultrelay/duration.h"

namespace faultrelay {
namespace {

enum class Field {
  kProject,
  kMessage,
  kLevel,
  kTag,
  kExtra,
  kFingerprint,
  kTimeout,
  kKillAfter,
  kMonitor,
  kSchedule,
  kCheckinMargin,
  kMaxRuntime,
  kHelp,
  kVersion,
};

struct Option {
  std::string_view name;
  Field field;
};

// Names match only as whole arguments, so "--project=x" or "-px" is no option and begins the
// wrapped command.
constexpr Option kOptions[] = {
    {"-p", Field::kProject},
    {"--project", Field::kProject},
    {"--message", Field::kMessage},
    {"--level", Field::kLevel},
    {"--tag", Field::kTag},
    {"--extra", Field::kExtra},
    {"--fingerprint", Field::kFingerprint},
    {"--timeout", Field::kTimeout},
    {"--kill-after", Field::kKillAfter},
    {"--monitor", Field::kMonitor},
    {"--schedule", Field::kSchedule},
    {"--checkin-margin", Field::kCheckinMargin},
    {"--max-runtime", Field::kMaxRuntime},
    {"-h", Field::kHelp},
    {"--help", Field::kHelp},
    {"--version", Field::kVersion},
};

// Searches kOptions in turn and returns nullptr for any argument not spelled exactly as listed.
const Option* findOption(std::string_view arg) {
  for (const Option& option : kOptions) {
    if (option.name == arg) return &option;
  }
  return nullptr;
}

// Cases that return leave EventMode alone. Those that break reach the line below, so any of
// --message, --level, --tag, --extra or --fingerprint selects event emission, even without
// --message.
void apply(Field field, const std::string& value, ParsedArgs& out) {
  switch (field) {
    case Field::kProject:
      out.Project = value;
      return;  // the project alone asks for no event
    case Field::kMessage:
      out.Message = value;
      break;
    case Field::kLevel:
      out.Level = value;
      break;
    case Field::kTag:
      // Repeatable options append, so "--tag a=1 --tag b=2" leaves two tags, while a repeated
      // scalar option such as --level keeps its last value.
      out.Tags.push_back(value);
      break;
    case Field::kExtra:
      out.Extras.push_back(value);
      break;
    case Field::kFingerprint:
      out.Fingerprint.push_back(value);
      break;
    case Field::kTimeout:
      out.Timeout = value;
      return;  // an option of the wrapped command
    case Field::kKillAfter:
      out.KillAfter = value;
      return;
    case Field::kMonitor:
      out.Monitor = value;
      return;
    case Field::kSchedule:
      out.Schedule = value;
      return;
    case Field::kCheckinMargin:
      out.CheckinMargin = value;
      return;
    case Field::kMaxRuntime:
      out.MaxRuntime = value;
      return;
    case Field::kHelp:
    case Field::kVersion:
      return;  // answered by parseArgs
  }
  out.EventMode = true;
}

// A duration of the command line: "OPTION: CAUSE" when malformed or below zero.
[[nodiscard]] std::expected<std::chrono::nanoseconds, base::Error> durationOption(std::string_view option,
                                                                                  const std::string& text) {
  auto value = ParseDuration(text);
  if (!value) return std::unexpected(base::Errorf("%s: %w", option, value.error()));
  // Zero passes here. Only timeLimit refuses it, and only for --timeout, so "--kill-after 0s" is
  // accepted.
  if (value->count() < 0) return std::unexpected(base::Errorf("%s: %q is below zero", option, text));
  return *value;
}

// Minutes of the command line: a whole number above zero, or "OPTION: "TEXT" is no number of
// minutes".
[[nodiscard]] std::expected<std::optional<int64_t>, base::Error> minutesOption(std::string_view option,
                                                                               const std::string& text) {
  // An absent option gives no value rather than an error, which lets monitor tell a given margin
  // from an unset one.
  if (text.empty()) return std::nullopt;
  int64_t minutes = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), minutes);
  // The whole text must be the number. "5m" stops at 'm' and fails the end check, "0" and "-3"
  // fail minutes <= 0, and "+5" or a value past int64 sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || minutes <= 0) {
    return std::unexpected(base::Errorf("%s: %q is no number of minutes", option, text));
  }
  return minutes;
}

}  // namespace

const char kUsage[] =
    "Usage:\n"
    "  faultrelay [-p PROJECT] [COMMAND OPTION...] [--] COMMAND [ARGUMENT...]\n"
    "  faultrelay [-p PROJECT] --message TEXT [--level LEVEL] [--tag KEY=VAL]...\n"
    "             [--extra KEY=VAL|KEY=@PATH|KEY=@-]... [--fingerprint TEXT]...\n"
    "  faultrelay -h | --help | --version\n"
    "\n"
    "Runs COMMAND and reports its failure to the error-tracking service, or sends one event.\n"
    "\n"
    "  -p, --project PROJECT  agent (the default) or scripts\n"
    "\n"
    "Event emission:\n"
    "  --message TEXT         the event's message, required\n"
    "  --level LEVEL          the event's level, error by default\n"
    "  --tag KEY=VAL          a tag of the event; may be repeated\n"
    "  --extra KEY=VAL        an extra value; @PATH takes a file, @- standard input\n"
    "  --fingerprint TEXT     an element of the event's grouping; may be repeated\n"
    "\n"
    "Command options:\n"
    "  --timeout DURATION     SIGTERM to the command's group when it passes (90s, 10m); exit 124\n"
    "  --kill-after DURATION  SIGKILL that long after the SIGTERM, 10s by default\n"
    "  --monitor SLUG         cron check-ins for the run: in_progress, then ok or error\n"
    "  --schedule CRONTAB     the monitor's schedule, so that its first check-in makes it\n"
    "  --checkin-margin MIN   minutes a run may start late (with --schedule)\n"
    "  --max-runtime MIN      minutes a run may take (with --schedule)\n"
    "\n"
    "  --                     ends the options: the rest is the command\n"
    "  -h, --help             prints this text\n"
    "  --version              prints the version\n"
    "\n"
    "Options are taken only in front of the command. See faultrelay(1).\n";

[[nodiscard]] std::expected<ParsedArgs, base::Error> parseArgs(const std::vector<std::string>& args) {
  ParsedArgs out;
  // Each recognised option takes the next argument as its value, whatever it is. With
  // {"--level","--tag","x"}, Level becomes "--tag", then at i = 2 "x" is unknown and becomes the
  // command.
  for (size_t i = 0; i < args.size(); i += 2) {
    if (args[i] == "--") {
      // Everything after "--" is the command, even words that look like options; nothing after it
      // leaves WrappedCommand empty.
      out.WrappedCommand.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    const Option* option = findOption(args[i]);
    if (option == nullptr) {
      out.WrappedCommand.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    // Help and version end the walk at once, so later arguments, even an option that lacks its
    // value, raise no error.
    if (option->field == Field::kHelp) {
      out.Help = true;
      break;
    }
    if (option->field == Field::kVersion) {
      out.Version = true;
      break;
    }
    // Reached when a value-taking option is the last argument.
    if (i + 1 == args.size()) return std::unexpected(base::Errorf("flag %s requires a value", args[i]));
    apply(option->field, args[i + 1], out);
  }
  return out;
}

// Refusals carry an exit status. 2, with a message, means event fields were mixed with a command
// or with command options; 1, silently, means neither an event nor a command was asked for.
[[nodiscard]] std::expected<Mode, int> selectMode(const ParsedArgs& args, base::Writer& errors) {
  bool hasCommand = !args.WrappedCommand.empty();
  bool commandOptions = !args.Timeout.empty() || !args.KillAfter.empty() || !args.Monitor.empty() ||
                        !args.Schedule.empty() || !args.CheckinMargin.empty() || !args.MaxRuntime.empty();
  if (args.EventMode && (hasCommand || commandOptions)) {
    base::Fprintf(errors, "faultrelay: cannot mix event-emission flags with a wrapped command\n");
    return std::unexpected(2);
  }
  if (args.EventMode) return Mode::kEventEmission;
  if (hasCommand) return Mode::kWrappedCommand;
  return std::unexpected(1);
}

[[nodiscard]] std::expected<std::optional<TimeLimitOptions>, base::Error> timeLimit(const ParsedArgs& args) {
  // --kill-after alone is an error, and neither option means no limit at all.
  if (args.Timeout.empty()) {
    if (!args.KillAfter.empty()) return std::unexpected(base::Error::New("--kill-after needs --timeout"));
    return std::nullopt;
  }
  TimeLimitOptions limit;
  limit.text = args.Timeout;
  auto timeout = durationOption("--timeout", args.Timeout);
  if (!timeout) return std::unexpected(timeout.error());
  // Zero is refused here rather than in durationOption, so only --timeout must be above zero.
  if (timeout->count() == 0) return std::unexpected(base::Errorf("--timeout: %q is no time at all", args.Timeout));
  limit.timeout = *timeout;
  if (!args.KillAfter.empty()) {
    auto grace = durationOption("--kill-after", args.KillAfter);
    if (!grace) return std::unexpected(grace.error());
    // Without --kill-after, kill_after keeps whatever TimeLimitOptions starts it with.
    limit.kill_after = *grace;
  }
  return limit;
}

[[nodiscard]] std::expected<std::optional<MonitorOptions>, base::Error> monitor(const ParsedArgs& args) {
  if (args.Monitor.empty()) {
    if (!args.Schedule.empty() || !args.CheckinMargin.empty() || !args.MaxRuntime.empty()) {
      return std::unexpected(base::Error::New("--schedule, --checkin-margin and --max-runtime need --monitor"));
    }
    return std::nullopt;
  }
  MonitorOptions out{.slug = args.Monitor, .config = std::nullopt};
  // Both minute options are parsed before the schedule is checked, so a malformed margin is
  // reported even when --schedule is missing.
  auto margin = minutesOption("--checkin-margin", args.CheckinMargin);
  if (!margin) return std::unexpected(margin.error());
  auto runtime = minutesOption("--max-runtime", args.MaxRuntime);
  if (!runtime) return std::unexpected(runtime.error());
  if (args.Schedule.empty()) {
    // The margin and runtime live only in a config, and a config is made only from a schedule.
    if (*margin || *runtime)
      return std::unexpected(base::Error::New("--checkin-margin and --max-runtime need --schedule"));
    return out;
  }
  // Minute options left unset stay nullopt in the config.
  out.config = sentry::MonitorConfig{.crontab = args.Schedule, .checkin_margin = *margin, .max_runtime = *runtime};
  return out;
}

}  // namespace faultrelay

// The runner's command line:
//   calmexec show [--key KEY]
//   calmexec run --intensity-io N --intensity-cpu N --key KEY COMMAND [ARGUMENT...]
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/flags.h"
#include "base/io.h"

namespace calmexec {

// The first argument after the program name: "show", "run" or anything else.
using action = std::string;

struct Config {
  action Action;
  std::string Key;  // after Parse, the sub-slice path that parseSubsliceKey makes of --key
  uint64_t IntensityIO = 0;
  uint64_t IntensityCPU = 0;
  std::vector<std::string> TailArgs;  // for "run", the command and its arguments
  bool DryRun = false;                // "run --dry-run": print the limits, apply none, run nothing

  // Defines the flags of the config's action on flags, bound to the fields.
  void Register(base::FlagSet& flags);
  // After flags has parsed: turns the key into its sub-slice path, checks the levels of
  // "run" and takes the command from the arguments left.
  base::Error Parse(const base::FlagSet& flags);
};

// A misuse of the command line found after parsing, for which the usage text is shown.
class cliError : public base::ErrorNode {
 public:
  explicit cliError(std::string s) : ErrorNode(std::move(s), {}) {}
};
base::Error newCliError(std::string s);

// Parses the whole argument vector, program name first. The flag parser writes its own
// diagnostics and listing to errors.
[[nodiscard]] std::expected<Config, base::Error> NewConfig(const std::vector<std::string>& argv, base::Writer& errors);

// Turns a hyphenated key into a nested slice path: on-demand gives on.slice/demand.slice.
// Empty parts are dropped; the other parts lose their leading and trailing "/" and ".".
std::string parseSubsliceKey(std::string_view key);

}  // namespace calmexec

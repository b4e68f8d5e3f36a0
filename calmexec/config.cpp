/*
 * Builds the run's Config from argv. argv[1] is the action, and it decides which flags exist. The
 * --key value becomes a sub-slice path through parseSubsliceKey, and checkSubslicePath vets that
 * path for every action. Only the run action checks that both intensities are in 1–7 and takes the
 * remaining arguments as the command.
 */
#include "calmexec/config.h"

#include <memory>

#include "base/format.h"

namespace calmexec {
namespace {

// The flags default to 0, so an intensity left unset fails this test.
bool InRange(uint64_t level) { return level >= 1 && level <= 7; }

// The sub-slice path becomes part of directory names under the cgroup hierarchies, which
// the runner creates and writes as root: a "." or ".." element would lead it out of the
// slice, and an empty one names no cgroup of its own.
base::Error checkSubslicePath(std::string_view key, std::string_view path) {
  // An empty path passes here; NewConfig itself rejects an empty key for run.
  if (path.empty()) return {};
  size_t start = 0;
  // The `<=` also checks the element after the last slash. For "a/", the second pass finds the
  // empty element "" and fails.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view element = path.substr(start, slash - start);
    if (element.empty() || element == "." || element == "..") {
      return base::Errorf("invalid key %q: its sub-slice path %q holds the element %q", key, path, element);
    }
    start = slash + 1;
  }
  return {};
}

}  // namespace

// Wraps the message in a cliError node.
base::Error newCliError(std::string s) { return base::Error::FromNode(std::make_shared<cliError>(std::move(s))); }

void Config::Register(base::FlagSet& flags) {
  flags.StringVar(&Key, "key", "", "specifies cgroups subslice to apply intensities");
  // Intensity and dry-run flags are registered only for run.
  if (Action == "run") {
    flags.Uint64Var(&IntensityIO, "intensity-io", 0, "value in range 1-7, defines intensity of limited IO");
    flags.Uint64Var(&IntensityCPU, "intensity-cpu", 0, "value in range 1-7, defines intensity of limited CPU");
    flags.BoolVar(&DryRun, "dry-run", false, "print the limits a run would apply, and run nothing");
  }
}

base::Error Config::Parse(const base::FlagSet& flags) {
  // The raw key is kept so the error can quote what the user typed.
  const std::string key = Key;
  Key = parseSubsliceKey(key);
  if (base::Error err = checkSubslicePath(key, Key)) return err;
  if (Action != "run") return {};
  if (!InRange(IntensityCPU)) return base::Error::New("cpu intensity should be in range 1-7");
  if (!InRange(IntensityIO)) return base::Error::New("io intensity should be in range 1-7");
  // The arguments left after the flags form the command.
  TailArgs = flags.Args();
  return {};
}

[[nodiscard]] std::expected<Config, base::Error> NewConfig(const std::vector<std::string>& argv, base::Writer& errors) {
  // Both the program name and the action are required.
  if (argv.size() < 2) return std::unexpected(base::Error::New("action is not specified"));
  Config config;
  base::FlagSet flags(argv[0], errors);
  config.Action = argv[1];
  config.Register(flags);
  if (base::Error err = flags.Parse(std::vector<std::string>(argv.begin() + 2, argv.end()))) {
    return std::unexpected(err);
  }
  if (base::Error err = config.Parse(flags)) return std::unexpected(err);
  // A key can become empty only after parsing, for example "---" gives "".
  if (config.Key.empty() && config.Action == "run") {
    return std::unexpected(base::Error::New("run action without --key arg"));
  }
  return config;
}

// Trims hyphens at both ends and splits on hyphens. Each part is trimmed of dots and slashes,
// given ".slice", and joined with "/". For example "on-demand" gives "on.slice/demand.slice".
std::string parseSubsliceKey(std::string_view key) {
  while (!key.empty() && key.front() == '-') key.remove_prefix(1);
  while (!key.empty() && key.back() == '-') key.remove_suffix(1);
  std::string path;
  size_t start = 0;
  while (start <= key.size()) {
    size_t hyphen = key.find('-', start);
    if (hyphen == std::string_view::npos) hyphen = key.size();
    std::string_view part = key.substr(start, hyphen - start);
    start = hyphen + 1;
    // Doubled hyphens add no element: "a--b" gives "a.slice/b.slice".
    if (part.empty()) continue;
    // The emptiness test comes first, so a part made only of dots and slashes gives ".slice".
    while (!part.empty() && (part.front() == '/' || part.front() == '.')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == '/' || part.back() == '.')) part.remove_suffix(1);
    if (!path.empty()) path += '/';
    path += part;
    path += ".slice";
  }
  return path;
}

}  // namespace calmexec

#include "calmexec/limiter.h"

#include <cstdlib>

#include "base/process/look_path.h"

namespace calmexec {
namespace {

// $PATH without its empty and relative elements, which stand for the working directory: a
// file planted there must never run in place of a system command, and a program that a later,
// absolute element holds is the one meant.
std::optional<std::string> absoluteSearchPath() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string kept;
  for (std::string_view rest = path;;) {
    size_t colon = rest.find(':');
    std::string_view element = rest.substr(0, colon);
    if (element.starts_with('/')) kept.append(kept.empty() ? "" : ":").append(element);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return kept;
}

}  // namespace

PreparedCommand NewPreparedCommand(std::vector<std::string> args) {
  PreparedCommand cmd;
  const std::string& name = args.front();
  if (name.find('/') != std::string::npos) {
    cmd.Path = name;
  } else if (auto found = LookCommand(name)) {
    cmd.Path = *found;
  }
  cmd.Args = std::move(args);
  return cmd;
}

[[nodiscard]] std::expected<std::string, base::Error> LookCommand(std::string_view name) {
  return base::LookPathIn(name, absoluteSearchPath());
}

LimitResult noCommandGiven() { return {std::nullopt, base::Error::New("no command given")}; }

}  // namespace calmexec

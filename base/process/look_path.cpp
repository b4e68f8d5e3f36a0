/*
 * Resolves a command name to a program path. A name holding a slash is checked where it is. Any
 * other name is tried in each $PATH directory in order, and the first executable regular file
 * wins, unless it was reached through a relative directory.
 */
#include "base/process/look_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/format.h"
#include "base/fs/filesystem.h"

namespace base {
namespace {

// A directory can pass access(X_OK), so a regular file is required as well.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

[[nodiscard]] std::expected<std::string, Error> LookPathIn(std::string_view name,
                                                           std::optional<std::string_view> path_env) {
  std::string program(name);
  if (program.find('/') != std::string::npos) {
    if (IsExecutableFile(program)) return program;
    // errno from the failed stat or access; EACCES if it is zero.
    int err = errno != 0 ? errno : EACCES;
    struct stat st;
    // A directory or other non-regular file is always reported as permission denied, whatever
    // errno held.
    if (::stat(program.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) err = EACCES;
    return std::unexpected(Errorf("exec: %q: %w", program, ErrnoError(err)));
  }
  // An unset or empty $PATH has no elements; otherwise every ":" separates two of them.
  std::string_view dirs = path_env.value_or("");
  // An empty name or an empty list skips the loop. more turns false after the last element, so
  // "/x:" yields "/x" and then an empty element, which means the working directory.
  for (bool more = !program.empty() && !dirs.empty(); more;) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    more = colon != std::string_view::npos;
    if (more) dirs.remove_prefix(colon + 1);
    // An empty element stands for the working directory, as in a shell.
    std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
    if (!IsExecutableFile(candidate)) continue;
    // A match through "", "." or "bin" is refused outright rather than skipped, so later absolute
    // elements are never tried.
    if (candidate.front() != '/') {
      return std::unexpected(Errorf("exec: %q: cannot run executable found relative to current directory", program));
    }
    return candidate;
  }
  return std::unexpected(Errorf("exec: %q: executable file not found in $PATH", program));
}

// An unset $PATH becomes nullopt and a set but empty one an empty view; both find nothing.
[[nodiscard]] std::expected<std::string, Error> LookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  return LookPathIn(name, path != nullptr ? std::optional<std::string_view>(path) : std::nullopt);
}

}  // namespace base

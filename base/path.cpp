/*
 * Lexical path helpers that only rearrange slash-separated text. CleanPath does the normalizing
 * that JoinPath, DirName and AbsPath all finish with. Only AbsPath reads process state, the
 * current directory.
 */
#include "base/path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "base/fs/filesystem.h"

namespace base {

// Splits at each '/' and keeps a stack of elements. For "x/../../y", x is pushed, the first ".."
// pops it, and the second finds the stack empty in a relative path, so it is kept: "../y".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the element before it unless that one is also "..". In a rooted path an
      // extra ".." is dropped, because nothing lies above "/".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  // A rooted path with no elements comes out as "/", and an unrooted one as ".".
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // When both a and b are empty the result is "", not ".".
  if (a.empty()) return b.empty() ? "" : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept before cleaning, so "/a.log" gives "/" rather than an empty string.
  return CleanPath(path.substr(0, slash + 1));
}

bool IsAbsPath(std::string_view path) { return !path.empty() && path[0] == '/'; }

[[nodiscard]] std::expected<std::string, Error> AbsPath(std::string_view path) {
  if (IsAbsPath(path)) return CleanPath(path);
  char cwd[PATH_MAX];
  // If getcwd fails, its errno is returned as the error, tagged "getwd".
  if (::getcwd(cwd, sizeof cwd) == nullptr) return std::unexpected(SyscallError("getwd", errno));
  return JoinPath(cwd, path);
}

}  // namespace base

// Slash-separated path helpers with the usual lexical rules (no filesystem access).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The shortest equivalent path: repeated "/" collapsed, "." elements dropped, "x/.." pairs
// applied, ".." at the root dropped. "" becomes ".".
std::string CleanPath(std::string_view path);
// The elements joined by "/" and cleaned; empty elements are skipped.
std::string JoinPath(std::string_view a, std::string_view b);
// The last element, after trailing slashes are removed ("" becomes ".", "/" stays "/").
std::string BaseName(std::string_view path);
// Everything but the last element, cleaned.
std::string DirName(std::string_view path);
bool IsAbsPath(std::string_view path);
// The path made absolute against the current directory, and cleaned.
[[nodiscard]] std::expected<std::string, Error> AbsPath(std::string_view path);

}  // namespace base

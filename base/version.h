// A program's answer to a lone --version: its name, the suite's and the version of the
// project, which CMakeLists.txt gives every build as KOVRIN_VERSION.
#pragma once

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"

namespace base {

// When the arguments are the one word --version, prints "PROGRAM (kovrin-common) VERSION" on
// standard output and returns the exit code: 0, or 1 when the line could not be written.
// Otherwise returns nothing.
inline std::optional<int> AnswerVersion(std::string_view program, int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != "--version") return std::nullopt;
  FdWriter out(STDOUT_FILENO);
  return WriteAll(out, std::string(program) + " (kovrin-common) " KOVRIN_VERSION "\n") ? 1 : 0;
}

}  // namespace base

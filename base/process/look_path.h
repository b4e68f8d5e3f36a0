// Finding the program a command name stands for, the way a shell would but without ever
// running something from the working directory by accident.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The program a name stands for. A name holding "/" is taken as it is (it must be an
// executable file); any other name is looked up along $PATH, and the first executable file
// of that name is the answer. An unset or empty $PATH finds nothing, and a match found
// through an empty, "." or other relative element of $PATH is refused, so that a file
// planted in the working directory never runs in place of a system command. Fails with
// `exec: "NAME": executable file not found in $PATH`, `exec: "NAME": cannot run executable
// found relative to current directory`, or the access error for a name holding "/".
[[nodiscard]] std::expected<std::string, Error> LookPath(std::string_view name);

// As LookPath, with path_env standing for $PATH (nullopt: unset).
[[nodiscard]] std::expected<std::string, Error> LookPathIn(std::string_view name,
                                                           std::optional<std::string_view> path_env);

}  // namespace base

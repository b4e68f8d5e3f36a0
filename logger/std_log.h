// The plain standard logger: each message as one line prefixed with the local date and time.
#pragma once

#include <string_view>

#include "base/io.h"

namespace logger {

// Writes "2006/01/02 15:04:05 message\n" in local time to out (standard error by default).
void StdLog(std::string_view message, base::Writer* out = nullptr);

}  // namespace logger

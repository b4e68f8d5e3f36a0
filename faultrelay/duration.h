// Durations written as on the command lines of the suite's Go tools: "90s", "10m", "1h30m",
// "1.5h", "250ms".
#pragma once

#include <chrono>
#include <expected>
#include <string_view>

#include "base/error.h"

namespace faultrelay {

// A sequence of decimal numbers, each with an optional fraction and a unit (ns, us, µs, ms,
// s, m, h), with an optional sign; "0" alone needs no unit. Fails with "time: invalid
// duration "TEXT"", "time: missing unit in duration "TEXT"" or "time: unknown unit "U" in
// duration "TEXT"", also when the value does not fit into 64-bit nanoseconds.
[[nodiscard]] std::expected<std::chrono::nanoseconds, base::Error> ParseDuration(std::string_view text);

}  // namespace faultrelay

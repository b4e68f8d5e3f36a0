// The backend interface: a mechanism that limits the CPU and I/O intensity of the command
// that the runner executes in its own place.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace calmexec {

// A backend's name, as `show` prints it: "vesk", "cgroups", "cgroups2" or "nice".
using LimitMethod = std::string;

// A command ready to be executed in place of the runner.
struct PreparedCommand {
  std::string Path;               // the file to execute; empty when the name was found nowhere on $PATH
  std::vector<std::string> Args;  // the argument vector, the name as the caller wrote it first
};

// REQUIRES: !args.empty(). A name holding "/" is the path as it stands; any other is looked
// up along $PATH as the shell does, the first executable file of that name winning, except
// that empty and relative elements of $PATH are passed over.
PreparedCommand NewPreparedCommand(std::vector<std::string> args);

// The program a name without "/" stands for, looked up along $PATH as NewPreparedCommand
// looks: empty and relative elements are passed over. The runner's own helpers (lsblk) are
// found so too.
[[nodiscard]] std::expected<std::string, base::Error> LookCommand(std::string_view name);

struct [[nodiscard]] LimitResult {
  std::optional<PreparedCommand> command;  // present whenever the command list was not empty
  base::Error err;
};

class Limiter {
 public:
  virtual ~Limiter() = default;
  // Applies the limits of the two levels (1, the most restrained, to 7) and gives the command
  // to execute. A failure comes with the command all the same, which then runs under what
  // was applied before it; an empty command list gives no command and "no command given".
  virtual LimitResult Limit(uint8_t cpu, uint8_t io, const std::vector<std::string>& command) = 0;
  virtual LimitMethod Name() const = 0;
  // Writes the limits in force for the key, one line each, read back from the kernel.
  virtual base::Error ShowLimits(base::Writer& out) = 0;
  // Writes the limits that Limit would apply for the levels, one line each as ShowLimits
  // writes them, and applies none. A failure is what Limit would fail with.
  virtual base::Error DryRun(uint8_t cpu, uint8_t io, base::Writer& out) = 0;
};

class SupportedLimiter : public Limiter {
 public:
  // Whether the backend can work on this host. Reads the host's state and changes nothing,
  // except that the unified-hierarchy backend can tell only by making its cgroup and
  // entering it (see UnifiedCgroups).
  virtual bool Supported() = 0;
};

// Limit's answer to an empty command list.
LimitResult noCommandGiven();

// A value for each intensity level from 1 to 7.
class IntensityTable {
 public:
  constexpr explicit IntensityTable(std::array<int64_t, 7> values) : values_(values) {}
  std::optional<int64_t> at(uint8_t level) const {
    if (level < 1 || level > values_.size()) return std::nullopt;
    return values_[level - 1];
  }

 private:
  std::array<int64_t, 7> values_;
};

}  // namespace calmexec

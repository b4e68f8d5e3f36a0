// The priority backend, which works on every host: the runner sets its own nice value and its
// best-effort I/O priority, which the executed command inherits.
#pragma once

#include "calmexec/limiter.h"

namespace calmexec {

class Nice : public SupportedLimiter {
 public:
  bool Supported() override { return true; }
  // The nice value is set absolutely (not added to the current one); a failure of the CPU
  // step leaves the I/O priority as it was.
  LimitResult Limit(uint8_t cpu, uint8_t io, const std::vector<std::string>& command) override;
  LimitMethod Name() const override { return "nice"; }
  base::Error ShowLimits(base::Writer& out) override;
  base::Error DryRun(uint8_t cpu, uint8_t io, base::Writer& out) override;
};

}  // namespace calmexec

#include "packages/version.h"

#include <chrono>
#include <vector>

#include "utils/context.h"
#include "utils/exec.h"

namespace packages {
namespace {

constexpr auto kQueryTimeout = std::chrono::seconds(30);
constexpr int64_t kMaxOutputBytes = 65536;

VersionResult Query(const std::string& command, const std::vector<std::string>& args) {
  utils::Context ctx = utils::Context::WithTimeout(kQueryTimeout);
  utils::CollectedOutput out = utils::CollectOutputContext(ctx, kMaxOutputBytes, command, args);
  ctx.Cancel();
  if (out.err) return {"", out.err};
  return {std::move(out.output), {}};
}

}  // namespace

VersionResult getRPMVersion(const std::string& name) {
  return Query("rpm", {"-q", "--queryformat=%{VERSION}-%{RELEASE}", "--", name});
}

VersionResult getDEBVersion(const std::string& name) {
  return Query("dpkg-query", {"--showformat=${Version}", "--show", "--", name});
}

VersionResult Version(const std::string& name) {
  VersionResult rpm = getRPMVersion(name);
  if (rpm.err.ok()) return rpm;
  return getDEBVersion(name);
}

}  // namespace packages

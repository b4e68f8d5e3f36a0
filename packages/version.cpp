/*
 * Asks the host's package managers for a package's version, rpm first and dpkg-query second. Each
 * query runs under its own context with a 30-second timeout and a cap on collected output. The
 * output is returned exactly as printed. An rpm failure is discarded and the dpkg-query result,
 * success or error, is returned.
 */
#include "packages/version.h"

#include <chrono>
#include <vector>

#include "utils/collect_output.h"
#include "utils/context.h"

namespace packages {
namespace {

constexpr auto kQueryTimeout = std::chrono::seconds(30);
// Output of more than this many bytes makes the query fail, while exactly this many still
// succeeds.
constexpr int64_t kMaxOutputBytes = 65536;

[[nodiscard]] std::expected<std::string, base::Error> Query(const std::string& command,
                                                            const std::vector<std::string>& args) {
  utils::Context ctx = utils::Context::WithTimeout(kQueryTimeout);
  utils::CollectedOutput out = utils::CollectOutputContext(ctx, kMaxOutputBytes, command, args);
  // The context is cancelled once collection returns, whether it succeeded or failed.
  ctx.Cancel();
  if (out.err) return std::unexpected(out.err);
  return std::move(out.output);
}

}  // namespace

[[nodiscard]] std::expected<std::string, base::Error> getRPMVersion(const std::string& name) {
  return Query("rpm", {"-q", "--queryformat=%{VERSION}-%{RELEASE}", "--", name});
}

[[nodiscard]] std::expected<std::string, base::Error> getDEBVersion(const std::string& name) {
  return Query("dpkg-query", {"--showformat=${Version}", "--show", "--", name});
}

[[nodiscard]] std::expected<std::string, base::Error> Version(const std::string& name) {
  auto rpm = getRPMVersion(name);
  // An rpm error is dropped here, so only dpkg-query's error can reach the caller.
  if (rpm) return rpm;
  return getDEBVersion(name);
}

}  // namespace packages

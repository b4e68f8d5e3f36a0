#include "faultrelay/project_dsn.h"

#include <algorithm>
#include <span>

#include "base/whitespace.h"
#include "sentry/dsn.h"

namespace faultrelay {
namespace {

constexpr size_t kMaxOverrideBytes = 65536;

}  // namespace

ProjectDsn projectDSN(const std::string& project) {
  if (project == "agent") {
    return {FAULTRELAY_AGENT_DEFAULT_DSN, "/opt/alt/python38/share/kovrinx/sentry", FAULTRELAY_AGENT_BUILD_DSN, true};
  }
  if (project == "scripts") {
    return {FAULTRELAY_SCRIPTS_DEFAULT_DSN, "/opt/alt/python38/share/kovrinx/sentry.scripts",
            FAULTRELAY_SCRIPTS_BUILD_DSN, true};
  }
  return {};
}

std::string resolveDSN(const std::string& defaultDSN, const std::string& overridePath, const std::string& buildDSN,
                       base::FileSystem& fs) {
  std::string dsn = defaultDSN;
  if (auto file = fs.Open(overridePath)) {
    std::string content;
    char chunk[4096];
    // A read error keeps what came before it.
    while (content.size() < kMaxOverrideBytes) {
      size_t want = std::min(sizeof chunk, kMaxOverrideBytes - content.size());
      base::IoResult r = (*file)->Read(std::span<char>(chunk, want));
      content.append(chunk, r.n);
      if (r.err || r.n == 0) break;
    }
    (*file)->Close().IgnoreError();
    std::string trimmed(base::TrimSpace(content));
    if (!trimmed.empty()) dsn = trimmed;
  }
  if (!buildDSN.empty()) dsn = std::string(base::TrimSpace(buildDSN));
  return dsn;
}

std::vector<sentry::Route> projectRoutes(base::FileSystem& fs) {
  std::vector<sentry::Route> routes;
  for (const char* name : {"agent", "scripts"}) {
    ProjectDsn project = projectDSN(name);
    auto dsn = sentry::ParseDsn(resolveDSN(project.defaultDSN, project.overridePath, project.buildDSN, fs));
    if (dsn) routes.push_back({name, dsn->EnvelopeUrl(), dsn->AuthHeader(sentry::UserAgent())});
  }
  return routes;
}

}  // namespace faultrelay

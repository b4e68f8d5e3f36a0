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

namespace {

// The override file's first 64 KiB, trimmed; empty when it cannot be opened.
std::string readOverride(const std::string& path, base::FileSystem& fs) {
  auto file = fs.Open(path);
  if (!file) return "";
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
  return std::string(base::TrimSpace(content));
}

// Adds the keys of the DSN text to keys.
void addKeys(std::string_view text, std::vector<std::string>& keys) {
  if (auto dsn = sentry::ParseDsn(text)) {
    for (std::string* key : {&dsn->public_key, &dsn->secret_key}) {
      if (!key->empty()) keys.push_back(std::move(*key));
    }
    return;
  }
  size_t scheme = text.find("://");
  if (scheme == std::string_view::npos) return;
  std::string_view rest = text.substr(scheme + 3);
  size_t at = rest.find('@');
  if (at == std::string_view::npos || rest.substr(0, at).find('/') != std::string_view::npos) return;
  std::string_view user = rest.substr(0, at);
  size_t colon = user.find(':');
  for (std::string_view key : {user.substr(0, colon), colon == std::string_view::npos ? "" : user.substr(colon + 1)}) {
    if (!key.empty()) keys.emplace_back(key);
  }
}

}  // namespace

std::string resolveDSN(const std::string& defaultDSN, const std::string& overridePath, const std::string& buildDSN,
                       base::FileSystem& fs) {
  std::string dsn = defaultDSN;
  if (std::string override = readOverride(overridePath, fs); !override.empty()) dsn = std::move(override);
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

std::vector<std::string> knownDsnKeys(base::FileSystem& fs) {
  std::vector<std::string> keys;
  for (const char* name : {"agent", "scripts"}) {
    ProjectDsn project = projectDSN(name);
    for (const std::string& text : {project.defaultDSN, readOverride(project.overridePath, fs), project.buildDSN}) {
      addKeys(base::TrimSpace(text), keys);
    }
  }
  return keys;
}

}  // namespace faultrelay

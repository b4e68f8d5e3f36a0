#include "faultrelay/startup.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/format.h"
#include "base/json.h"
#include "base/print.h"
#include "base/whitespace.h"
#include "faultrelay/args.h"
#include "faultrelay/event_mode.h"
#include "faultrelay/fd_stream.h"
#include "faultrelay/report.h"
#include "faultrelay/reporter_hub.h"
#include "faultrelay/subprocess.h"
#include "logger/sentry_tags.h"
#include "logger/std_log.h"
#include "packages/version.h"
#include "sentry/client.h"
#include "sentry/delivery_program.h"
#include "sentry/dsn.h"
#include "sentry/event.h"

namespace faultrelay {
namespace {

constexpr size_t kMaxOverrideBytes = 65536;

}  // namespace

const char kServerIdPath[] = FAULTRELAY_SERVER_ID_PATH;
const char kServerIdFallbackPath[] = FAULTRELAY_SERVER_ID_FALLBACK_PATH;

Hooks& DefaultHooks() {
  static FdStreamWriter out(STDOUT_FILENO), err(STDERR_FILENO);
  static base::FdReader in(STDIN_FILENO);
  static Hooks hooks{
      .exit = [](int code) { std::exit(code); },
      .readConfig = agent::ReadConfig,
      .lookupProduct = lookupProduct,
      .lookupServerID = [](base::FileSystem& fs) { return lookupServerID(fs, kServerIdPath, kServerIdFallbackPath); },
      .stdoutWriter = &out,
      .stderrWriter = &err,
      .stdinReader = &in,
      .fs = &base::OsFileSystem(),
      .deliveryProgram = FindDeliveryProgram,
  };
  return hooks;
}

std::string FindDeliveryProgram() {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  // A relative installed path is relative to this program's folder, so an installed tree
  // keeps working wherever it is moved; it is never taken from the working directory.
  const bool absolute = FAULTRELAY_DELIVER_PATH[0] == '/';
  if (absolute || !folder.empty()) {
    const std::string installed = absolute ? FAULTRELAY_DELIVER_PATH : folder + FAULTRELAY_DELIVER_PATH;
    if (::access(installed.c_str(), X_OK) == 0 || folder.empty()) return installed;
  }
  // Without the folder (no /proc) the bare name would be looked up on PATH, where anyone's
  // program of that name would receive the DSN's key.
  if (folder.empty()) return "";
  return folder + kDeliveryProgramName;
}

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

Product lookupProduct() {
  for (const char* name : {"kovrinx-firewall", "kovrin-antivirus"}) {
    if (auto version = packages::Version(name)) return {name, *version};
  }
  return {};
}

std::string lookupServerID(base::FileSystem& fs, const std::string& primary, const std::string& fallback) {
  auto file = fs.Open(primary);
  if (!file) file = fs.Open(fallback);
  if (!file) return "UNKNOWN";
  std::string content;
  base::Error err = base::ReadAll(**file, content);
  (*file)->Close().IgnoreError();
  if (err) return "UNKNOWN";
  auto doc = base::ParseJson(content);
  if (!doc || !(doc->IsObject() || doc->IsNull())) return "UNKNOWN";
  if (doc->IsNull()) return "";
  const base::JsonValue* id = base::FindJsonMember(*doc, "id");
  if (id == nullptr || id->IsNull()) return "";
  if (!id->IsString()) return "UNKNOWN";
  return std::string(id->GetString(), id->GetStringLength());
}

namespace {

// Runs the wrapped command with its output going straight to the reporter's streams.
int RunUnreported(const ParsedArgs& args, Hooks& hooks) {
  std::vector<std::string> rest(args.WrappedCommand.begin() + 1, args.WrappedCommand.end());
  Subprocess command = NewSubprocess(args.WrappedCommand.front(), std::move(rest));
  return command.Execute(*hooks.stdoutWriter, *hooks.stderrWriter).code;
}

}  // namespace

int Main(const std::vector<std::string>& argv, Hooks& hooks) {
  auto args = parseArgs(argv);
  if (!args) {
    base::Fprintf(*hooks.stderrWriter, "faultrelay: %v\n", args.error());
    return 2;
  }
  auto mode = selectMode(*args, *hooks.stderrWriter);
  if (!mode) return mode.error();
  ProjectDsn project = projectDSN(args->Project);
  if (!project.found) {
    base::Fprintf(*hooks.stderrWriter, "faultrelay: unknown project: %s\n", args->Project);
    return 2;
  }
  agent::ConfigResult config = hooks.readConfig(kMergedConfigPath, *hooks.fs);
  if (config.err) {
    logger::StdLog("config is empty", hooks.stderrWriter);
    std::exit(1);
  }
  std::string dsn = resolveDSN(project.defaultDSN, project.overridePath, project.buildDSN, *hooks.fs);
  if (!config.config.ErrorReporting.Enable) dsn.clear();

  sentry::DeliveryProgramTransport transport([&hooks] { return std::vector<std::string>{hooks.deliveryProgram()}; },
                                             kRequestTimeout);
  transport.OnLoss([&hooks](const base::Error& err) {
    base::Fprintf(*hooks.stderrWriter, "faultrelay: %v\n", err);
  });
  // The other project's DSN is resolved only when an event is sent.
  transport.UseSpool(*hooks.fs, kSpoolDir, args->Project, [&hooks] { return projectRoutes(*hooks.fs); });
  sentry::ClientOptions options;
  options.dsn = dsn;
  options.transport = &transport;
  options.tags = logger::LoadSentryTags(kSentryTagsPath, *hooks.fs);
  options.before_send = [&hooks](sentry::Event event) {
    event.tags["server_id"] = hooks.lookupServerID(*hooks.fs);
    return event;
  };
  auto client = sentry::Client::New(std::move(options));
  if (!client) {
    logger::StdLog(base::Sprintf("faultrelay: sentry init failed: %v", client.error()), hooks.stderrWriter);
    if (*mode == Mode::kEventEmission) return 0;
    return RunUnreported(*args, hooks);
  }

  // The scope's lookups (the product's up to two package-manager runs) wait for the first
  // event: almost every wrapped command succeeds and sends nothing.
  sentry::Scope sentryScope;
  sentry::Hub sentryHub(**client, sentryScope);
  ReporterHub hub(sentryHub, [&hooks](sentry::Scope& scope) {
    scope.SetUser({.id = hooks.lookupServerID(*hooks.fs)});
    Product product = hooks.lookupProduct();
    scope.SetTag("name", product.name);
    scope.SetTag("version", product.version);
  });
  if (*mode == Mode::kEventEmission) {
    return runEventEmit(hub, hub, *hooks.stdinReader, *args, *hooks.fs, *hooks.stderrWriter);
  }
  std::vector<std::string> rest(args->WrappedCommand.begin() + 1, args->WrappedCommand.end());
  Subprocess command = NewSubprocess(args->WrappedCommand.front(), std::move(rest));
  ReportErrorCommand report{hub, hub, command, *hooks.stdoutWriter, *hooks.stderrWriter};
  return report.Run();
}

}  // namespace faultrelay

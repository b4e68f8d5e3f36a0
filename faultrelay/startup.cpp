#include "faultrelay/startup.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <map>
#include <memory>

#include "base/format.h"
#include "base/print.h"
#include "faultrelay/args.h"
#include "faultrelay/event_mode.h"
#include "faultrelay/monitored_command.h"
#include "faultrelay/project_dsn.h"
#include "faultrelay/report.h"
#include "faultrelay/reporter_hub.h"
#include "faultrelay/server_id.h"
#include "faultrelay/subprocess.h"
#include "logger/sentry_tags.h"
#include "logger/std_log.h"
#include "packages/version.h"
#include "sentry/check_in.h"
#include "sentry/client.h"
#include "sentry/delivery_program.h"
#include "sentry/event.h"

namespace faultrelay {

Hooks& DefaultHooks() {
  static base::FdWriter out(STDOUT_FILENO), err(STDERR_FILENO);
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
      .version = {},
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

Product lookupProduct() {
  for (const char* name : {"kovrinx-firewall", "kovrin-antivirus"}) {
    if (auto version = packages::Version(name)) return {name, *version};
  }
  return {};
}

namespace {

// What the command line asks for, once it has been checked.
struct Invocation {
  ParsedArgs args;
  Mode mode;
  ProjectDsn project;
  std::optional<TimeLimitOptions> limit;
  std::optional<MonitorOptions> monitor;
};

// Answers -h, --help and --version on standard output: 0, or 1 when that cannot be written.
int answerRequest(const ParsedArgs& args, Hooks& hooks) {
  const std::string text = args.Help ? std::string(kUsage) : "faultrelay (kovrin-common) " + hooks.version + "\n";
  return base::WriteAll(*hooks.stdoutWriter, text) ? 1 : 0;
}

// Parses the arguments and picks the mode and the project; otherwise the exit code to end
// with, the reason already written to errors (or the usage or version to standard output).
[[nodiscard]] std::expected<Invocation, int> readInvocation(const std::vector<std::string>& argv, Hooks& hooks) {
  base::Writer& errors = *hooks.stderrWriter;
  auto args = parseArgs(argv);
  if (!args) {
    base::Fprintf(errors, "faultrelay: %v\n", args.error());
    return std::unexpected(2);
  }
  if (args->Help || args->Version) return std::unexpected(answerRequest(*args, hooks));
  auto mode = selectMode(*args, errors);
  if (!mode) return std::unexpected(mode.error());
  ProjectDsn project = projectDSN(args->Project);
  if (!project.found) {
    base::Fprintf(errors, "faultrelay: unknown project: %s\n", args->Project);
    return std::unexpected(2);
  }
  auto limit = timeLimit(*args);
  if (!limit) {
    base::Fprintf(errors, "faultrelay: %v\n", limit.error());
    return std::unexpected(2);
  }
  auto monitored = monitor(*args);
  if (!monitored) {
    base::Fprintf(errors, "faultrelay: %v\n", monitored.error());
    return std::unexpected(2);
  }
  return Invocation{std::move(*args), *mode, std::move(project), std::move(*limit), std::move(*monitored)};
}

// The one line that stops a run on a configuration that cannot be read: the file and what is
// wrong with it, each of several faults with its line, joined by "; ".
std::string configFault(const base::Error& err) {
  std::string line = "config is empty: ";
  for (char c : err.Text()) line += c == '\n' ? std::string_view("; ") : std::string_view(&c, 1);
  return line;
}

// The project's DSN, empty when the configuration turns reporting off; a configuration that
// cannot be read stops the run before any command starts, with exit code 1.
[[nodiscard]] std::expected<std::string, int> reportingDSN(const ProjectDsn& project, Hooks& hooks) {
  agent::ConfigResult config = hooks.readConfig(kMergedConfigPath, *hooks.fs);
  if (config.err) {
    logger::StdLog(configFault(config.err), hooks.stderrWriter);
    return std::unexpected(1);
  }
  if (!config.config.ErrorReporting.Enable) return std::string();
  return resolveDSN(project.defaultDSN, project.overridePath, project.buildDSN, *hooks.fs);
}

// The error-tracking client and the transport it sends through, which must outlive it.
struct ReportingClient {
  explicit ReportingClient(Hooks& hooks)
      : transport([&hooks] { return std::vector<std::string>{hooks.deliveryProgram()}; }, kRequestTimeout) {}
  sentry::DeliveryProgramTransport transport;
  std::unique_ptr<sentry::Client> client;
};

// The tags file's tags. A host whose agent has not written the file yet has none, which is no
// fault worth a line on every run (cron would mail each one); any other failure to read it is.
std::map<std::string, std::string> suiteTags(base::FileSystem& fs) {
  auto info = fs.Stat(kSentryTagsPath);
  if (!info && base::Is(info.error(), base::ErrNotExist)) return {};
  return logger::LoadSentryTags(kSentryTagsPath, fs);
}

// Sets up the client with the suite's tags and the server's identity for project's events;
// the error when the client rejects the DSN.
base::Error setUpReportingClient(ReportingClient& reporting, const std::string& dsn, const std::string& project,
                                 Hooks& hooks) {
  reporting.transport.OnLoss(
      [&hooks](const base::Error& err) { base::Fprintf(*hooks.stderrWriter, "faultrelay: %v\n", err); });
  // The other project's DSN is resolved only when an event is sent.
  reporting.transport.UseSpool(*hooks.fs, kSpoolDir, project, [&hooks] { return projectRoutes(*hooks.fs); });
  sentry::ClientOptions options;
  options.dsn = dsn;
  options.transport = &reporting.transport;
  options.tags = suiteTags(*hooks.fs);
  options.known_keys = [&hooks] { return knownDsnKeys(*hooks.fs); };
  options.before_send = [&hooks](sentry::Event event) {
    event.tags["server_id"] = hooks.lookupServerID(*hooks.fs);
    return event;
  };
  auto client = sentry::Client::New(std::move(options));
  if (!client) return client.error();
  reporting.client = std::move(*client);
  return {};
}

// The wrapped command: its first word is the program, the rest its arguments.
Subprocess wrappedCommand(const Invocation& invocation) {
  const std::vector<std::string>& words = invocation.args.WrappedCommand;
  Subprocess command = NewSubprocess(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
  if (invocation.limit) command.SetTimeLimit(*invocation.limit);
  return command;
}

// Without a client: an event is dropped, and a wrapped command runs with its output going
// straight to the reporter's streams.
int runModeUnreported(const Invocation& invocation, Hooks& hooks) {
  if (invocation.mode == Mode::kEventEmission) return 0;
  return wrappedCommand(invocation).Execute(*hooks.stdoutWriter, *hooks.stderrWriter).code;
}

// Sends a check-in as an event is sent: filtered, then through the delivery program and its
// spool, under the reporting DSN.
CheckInSender checkInSender(ReportingClient& reporting, const sentry::Dsn& dsn) {
  return [&reporting, &dsn](const sentry::CheckIn& check_in) {
    sentry::CheckIn filtered = check_in;
    const std::string keys[] = {dsn.public_key, dsn.secret_key};
    sentry::ScrubCheckIn(filtered, keys);
    auto body = sentry::EncodeCheckInBody(filtered, std::chrono::system_clock::now());
    if (body) reporting.transport.Send(dsn, *body).IgnoreError();
  };
}

// Emits the event or runs the command (checking in with its monitor, if any) and reports its
// failure, through the reporting client; dsn is the one it was made with.
int runMode(const Invocation& invocation, ReportingClient& reporting, const std::string& dsn, Hooks& hooks) {
  sentry::Client& client = *reporting.client;
  // The scope's lookups (the product's up to two package-manager runs) wait for the first
  // event: almost every wrapped command succeeds and sends nothing.
  sentry::Scope sentryScope;
  sentry::Hub sentryHub(client, sentryScope);
  ReporterHub hub(sentryHub, [&hooks](sentry::Scope& scope) {
    scope.SetUser({.id = hooks.lookupServerID(*hooks.fs)});
    Product product = hooks.lookupProduct();
    scope.SetTag("name", product.name);
    scope.SetTag("version", product.version);
  });
  if (invocation.mode == Mode::kEventEmission) {
    return runEventEmit(hub, hub, *hooks.stdinReader, invocation.args, *hooks.fs, *hooks.stderrWriter);
  }
  Subprocess command = wrappedCommand(invocation);
  // Without a DSN (reporting off) there is nobody to check in with; the client has taken it.
  std::expected<sentry::Dsn, base::Error> monitorDsn = std::unexpected(base::Error());
  if (invocation.monitor && client.Enabled()) monitorDsn = sentry::ParseDsn(dsn);
  if (monitorDsn) {
    const CheckInSender send = checkInSender(reporting, *monitorDsn);
    MonitoredCommand monitored(command, invocation.monitor->slug, invocation.monitor->config, send);
    return ReportErrorCommand{hub, hub, monitored, *hooks.stdoutWriter, *hooks.stderrWriter}.Run();
  }
  ReportErrorCommand report{hub, hub, command, *hooks.stdoutWriter, *hooks.stderrWriter};
  return report.Run();
}

}  // namespace

int Main(const std::vector<std::string>& argv, Hooks& hooks) {
  auto invocation = readInvocation(argv, hooks);
  if (!invocation) return invocation.error();
  auto dsn = reportingDSN(invocation->project, hooks);
  if (!dsn) return dsn.error();
  ReportingClient reporting(hooks);
  if (base::Error err = setUpReportingClient(reporting, *dsn, invocation->args.Project, hooks)) {
    logger::StdLog(base::Sprintf("faultrelay: sentry init failed: %v", err), hooks.stderrWriter);
    return runModeUnreported(*invocation, hooks);
  }
  return runMode(*invocation, reporting, *dsn, hooks);
}

}  // namespace faultrelay

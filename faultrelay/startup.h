// The reporter's start-up: which project and DSN, whether reporting is on, the error-tracking
// client with the suite's tags and the server's identity, and then the mode's own work.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/config.h"
#include "base/fs/filesystem.h"
#include "base/io.h"
#include "sentry/delivery_program.h"

namespace faultrelay {

inline constexpr char kMergedConfigPath[] = "/etc/sysconfig/kovrinx/kovrinx-merged.config";
inline constexpr char kSentryTagsPath[] = "/var/kovrinx/.sentry_tags";
inline constexpr char kDeliveryProgramName[] = "faultrelay-deliver";
// Where the delivery program keeps the events that the service could not take.
inline constexpr char kSpoolDir[] = "/var/kovrinx/faultrelay.spool";
// How long the one request of an event may take.
inline constexpr std::chrono::seconds kRequestTimeout{30};

struct Product {
  std::string name;  // the package's name, empty when neither product is installed
  std::string version;
};

// Every outside effect of the start-up, set to the real thing by DefaultHooks. The
// configuration and the server's identity are read through fs, which Main passes them.
struct Hooks {
  std::function<void(int)> exit;  // ends the process with the code; never returns
  std::function<agent::ConfigResult(const std::string&, base::FileSystem&)> readConfig;
  std::function<Product()> lookupProduct;
  std::function<std::string(base::FileSystem&)> lookupServerID;
  base::Writer* stdoutWriter;
  base::Writer* stderrWriter;
  base::Reader* stdinReader;
  base::FileSystem* fs;
  // The program that sends an event (see sentry/delivery_program.h), found when needed.
  std::function<std::string()> deliveryProgram;
  // What --version tells; main gives it, so that a new version compiles main alone again.
  std::string version;
};
Hooks& DefaultHooks();

// faultrelay-deliver at the path fixed at build time (FAULTRELAY_DELIVER_PATH, relative to the
// running program's folder unless absolute) when it is there, else beside the running program,
// as in a build tree. Empty when neither can be known (no /proc and a relative path): it is
// never looked for on PATH.
std::string FindDeliveryProgram();

// The installed product: kovrinx-firewall, else kovrin-antivirus, else two empty texts.
Product lookupProduct();

// Runs the program on its arguments (without its name) and returns the exit code: reads the
// invocation, sets up the reporting client, runs the mode.
int Main(const std::vector<std::string>& args, Hooks& hooks);

}  // namespace faultrelay

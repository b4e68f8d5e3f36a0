// The suite's error-tracking projects and where each one's DSN comes from: a default and a
// build-time DSN fixed when the program is built, and an override file on the host.
#pragma once

#include <string>
#include <vector>

#include "base/fs/filesystem.h"
#include "sentry/delivery_program.h"

namespace faultrelay {

struct ProjectDsn {
  std::string defaultDSN;
  std::string overridePath;
  std::string buildDSN;
  bool found = false;
};
// The row of the project table for "agent" or "scripts" (exact case); found is false for
// any other name.
ProjectDsn projectDSN(const std::string& project);

// The build-time DSN (trimmed) when set, else the override file's first 64 KiB trimmed when
// that leaves anything, else the default.
std::string resolveDSN(const std::string& defaultDSN, const std::string& overridePath, const std::string& buildDSN,
                       base::FileSystem& fs);

// Where each project's events go now, for the resend of the spool: every project of the table
// whose DSN is valid.
std::vector<sentry::Route> projectRoutes(base::FileSystem& fs);

// The keys of every DSN the program can know, in use or not: the default, the override file's
// and the build-time DSN of each project of the table; a text that is no valid DSN gives the
// user part before its "@". For the credential filter, so that a command that prints the other
// project's DSN file never sends its key.
std::vector<std::string> knownDsnKeys(base::FileSystem& fs);

}  // namespace faultrelay

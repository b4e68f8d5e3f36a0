// The few settings of the suite's merged YAML configuration that these programs need.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/fs/filesystem.h"

namespace agent {

struct IncidentLogging {
  int64_t NumDays = 100;   // "num_days"
  int64_t Limit = 100000;  // "limit"
};

struct MalwareScanning {
  bool EnableScanInotify = false;     // "enable_scan_inotify"
  bool OptimizeRealtimeScan = false;  // "optimize_realtime_scan"
};

struct ErrorReporting {
  bool Enable = true;  // "enable"
};

// The sections under "INCIDENT_LOGGING", "MALWARE_SCANNING" and "ERROR_REPORTING"; a
// default-constructed Config holds the built-in defaults.
struct Config {
  agent::IncidentLogging IncidentLogging;
  agent::MalwareScanning MalwareScanning;
  agent::ErrorReporting ErrorReporting;
};

struct [[nodiscard]] ConfigResult {
  Config config;  // usable in every case
  base::Error err;
};

// Reads the first YAML document of the file at path over the defaults: a key that is present
// sets its field (an empty or null value sets zero or false), an absent one keeps its
// default, unknown keys are ignored. Scalars follow YAML 1.1 (yes/no/on/off/y/n booleans;
// 0x, 0b, leading-0 octal and 1_000 integers). A missing file, an empty one or one of only
// comments gives the defaults and no error; another open failure gives the defaults and that
// error; malformed YAML gives the defaults and the syntax error; a value of the wrong kind
// keeps its field's default while every other key applies, and the error lists each such
// key with its line.
ConfigResult ReadConfig(const std::string& path, base::FileSystem& fs);

}  // namespace agent

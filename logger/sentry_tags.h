// The extra tags that the suite attaches to every error report, read from a small JSON file.
#pragma once

#include <map>
#include <string>

#include "base/fs/filesystem.h"
#include "base/json/json.h"
#include "logger/logger.h"

namespace logger {

// Reads the JSON object in the file at path as tag name -> text: strings as they are, null
// as "", booleans as true/false, numbers in shortest form (exponent form from 1e+06 up and
// below 1e-04), arrays as "[a b]", objects as "map[k:v k2:v2]" sorted by name. The names
// "name", "version", "firewall" and "strategy" are reserved and never taken from the file.
// Never fails: a file that cannot be read or holds no JSON object gives an empty map and one
// error line on log ("Failed to read sentry tags file" or "Failed to parse sentry tags JSON",
// with the fields "path" and "error"); a file holding only null gives an empty map silently.
std::map<std::string, std::string> LoadSentryTags(const std::string& path, base::FileSystem& fs = base::OsFileSystem(),
                                                  Logger& log = Global());

// The text of one JSON value by the rules above.
std::string TagText(const base::JsonValue& value);

}  // namespace logger

// The server's identity, which every event carries as its user and its "server_id" tag.
#pragma once

#include <string>

#include "base/fs/filesystem.h"

namespace faultrelay {

// The server identity files, fixed at build time: the primary one, and the one read when the
// primary cannot be opened.
extern const char kServerIdPath[];
extern const char kServerIdFallbackPath[];

// The "id" of the JSON object in the primary server identity file, or of the fallback file
// when the primary cannot be opened; "UNKNOWN" when neither opens or the opened one is not
// such an object.
std::string lookupServerID(base::FileSystem& fs, const std::string& primary, const std::string& fallback);

}  // namespace faultrelay

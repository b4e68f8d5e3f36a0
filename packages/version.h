// The installed version of a package, as the host's package manager tells it.
#pragma once

#include <string>

#include "base/error.h"

namespace packages {

struct [[nodiscard]] VersionResult {
  std::string version;  // empty whenever err is set
  base::Error err;
};

// Asks rpm, then dpkg-query when rpm fails (absent, or the package not installed there); each
// gets 30 s and 65536 bytes of output. The version is exactly what the manager printed; on
// failure the error is dpkg-query's.
VersionResult Version(const std::string& name);

// rpm -q --queryformat=%{VERSION}-%{RELEASE} -- NAME
VersionResult getRPMVersion(const std::string& name);
// dpkg-query --showformat=${Version} --show -- NAME
VersionResult getDEBVersion(const std::string& name);

}  // namespace packages

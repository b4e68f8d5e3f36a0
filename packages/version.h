// The installed version of a package, as the host's package manager tells it.
#pragma once

#include <expected>
#include <string>

#include "base/error.h"

namespace packages {

// Asks rpm, then dpkg-query when rpm fails (absent, or the package not installed there); each
// gets 30 s and 65536 bytes of output. The version is exactly what the manager printed; on
// failure the error is dpkg-query's.
[[nodiscard]] std::expected<std::string, base::Error> Version(const std::string& name);

// rpm -q --queryformat=%{VERSION}-%{RELEASE} -- NAME
[[nodiscard]] std::expected<std::string, base::Error> getRPMVersion(const std::string& name);
// dpkg-query --showformat=${Version} --show -- NAME
[[nodiscard]] std::expected<std::string, base::Error> getDEBVersion(const std::string& name);

}  // namespace packages

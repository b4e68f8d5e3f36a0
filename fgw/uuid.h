// Random identifiers for queue-file names.
#pragma once

#include <string>

namespace fgw {

// A random (version 4) UUID in its 36-character lowercase form, such as
// "1b4e28ba-2fa1-41d2-883f-0016d3cca427", drawn from the kernel's cryptographic source.
// A name must never be reused, so when that source fails the process stops with a
// diagnostic on standard error instead of returning a weaker identifier.
std::string NewRandomUUID();

}  // namespace fgw

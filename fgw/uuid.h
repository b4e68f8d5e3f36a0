// Random identifiers for queue-file names.
#pragma once

#include <expected>
#include <string>

#include "base/error.h"

namespace fgw {

// A random (version 4) UUID in its 36-character lowercase form, such as
// "1b4e28ba-2fa1-41d2-883f-0016d3cca427", drawn from the kernel's cryptographic source; it
// fails as base::RandomBytes does, for a name must never be drawn from a weaker source.
[[nodiscard]] std::expected<std::string, base::Error> NewRandomUUID();

}  // namespace fgw

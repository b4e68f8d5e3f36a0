// Random bytes from the kernel, on every kernel the programs run on.
#pragma once

#include <span>

#include "base/error.h"

namespace sentry {

// Fills buf from getrandom, or from /dev/urandom where getrandom is missing (kernels before
// 3.17) or refused (a seccomp filter). Fails when neither gives the bytes; it never waits or
// retries without bound.
base::Error RandomBytes(std::span<unsigned char> buf);

}  // namespace sentry

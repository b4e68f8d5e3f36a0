// Random bytes and identifiers from the kernel's cryptographic source, on every kernel the
// programs run on.
#pragma once

#include <array>
#include <expected>
#include <span>
#include <string>

#include "base/error.h"

namespace base {

// Fills buf from getrandom, or from /dev/urandom where getrandom is refused: ENOSYS before
// Linux 3.17, or whatever a seccomp filter answers. Reads cut short by a signal are retried,
// up to 100 interruptions of each source. When neither source gives the bytes the call fails
// with both causes ("no random source: getrandom: ...; open /dev/urandom: ..."): nothing is
// ever drawn from a weaker source, and the caller reports the failure like any other.
Error RandomBytes(std::span<unsigned char> buf);

// A random UUID: version 4, variant of RFC 4122.
struct Uuid {
  std::array<unsigned char, 16> bytes;

  // The 36-character form with hyphens: "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
  std::string String() const;
  // The 32 hex digits alone: "1b4e28ba2fa141d2883f0016d3cca427".
  std::string Hex() const;
};

// A fresh Uuid from RandomBytes, failing as it does.
[[nodiscard]] std::expected<Uuid, Error> NewRandomUuid();

}  // namespace base

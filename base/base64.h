// Standard base64 (RFC 4648 alphabet, "=" padding required).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/big_buffer.h"
#include "base/error.h"

namespace base {

// Decodes text; CR and LF anywhere are skipped. Any other byte outside the alphabet, wrong
// padding or data after the padding fails with "illegal base64 data at input byte N", N being
// the offset of the offending byte in text.
[[nodiscard]] std::expected<std::string, Error> DecodeBase64(std::string_view text);
// As DecodeBase64, into out (replacing its content); for inputs of many megabytes.
Error DecodeBase64(std::string_view text, BigBuffer& out);
// As DecodeBase64, over the text itself: a batch of many megabytes then needs no second buffer
// (the output never overtakes the input). On failure buf holds what was decoded before the bad
// byte.
Error DecodeBase64InPlace(BigBuffer& buf);
std::string EncodeBase64(std::string_view bytes);

}  // namespace base

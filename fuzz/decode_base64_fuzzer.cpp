// Base64 text of arbitrary bytes, as the gateway reads it from a producer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "check.h"
#include "mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = AsText(data, size);
  auto decoded = base::DecodeBase64(text);
  if (!decoded) {
    // A failure must name a byte offset no greater than the input's size, so the number after this
    // fixed prefix is parsed and bounded.
    constexpr std::string_view kPrefix = "illegal base64 data at input byte ";
    const std::string& message = decoded.error().Text();
    FUZZ_CHECK(message.starts_with(kPrefix));
    FUZZ_CHECK(std::stoull(message.substr(kPrefix.size())) <= size);
    return 0;
  }
  // Every 4 text characters give at most 3 bytes; for example, 10 characters give at most 10 / 4 *
  // 3 = 6.
  FUZZ_CHECK(decoded->size() <= size / 4 * 3);
  auto round_trip = base::DecodeBase64(base::EncodeBase64(*decoded));
  FUZZ_CHECK(round_trip.has_value() && *round_trip == *decoded);
  return 0;
}

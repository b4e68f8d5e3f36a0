// The body of the one request that carries an event: its envelope, gzip-compressed, within
// both of the service's size limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include "base/error.h"
#include "sentry/event.h"

namespace sentry {

// The service answers 413 to a body above 200 KB compressed, which loses the whole report.
inline constexpr size_t kMaxBodyBytes = 200 * 1000;

struct BodyLimits {
  size_t event_bytes = kMaxEventBytes;  // the event item before compression
  size_t body_bytes = kMaxBodyBytes;    // the request body after it
};

// The envelope of the event (see EncodeEnvelope), gzip-compressed. When the compressed body
// would exceed its limit, the event is encoded again under a smaller bound, which EncodeEvent
// meets by cutting its largest values; this takes a few rounds at most, the last of which
// cuts every value to the mark.
[[nodiscard]] std::expected<std::string, base::Error> EncodeRequestBody(const Event& event,
                                                                        std::chrono::system_clock::time_point sentAt,
                                                                        const BodyLimits& limits = {});

}  // namespace sentry

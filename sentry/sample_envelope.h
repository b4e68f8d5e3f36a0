// An event's envelope for the transport tests.
#pragma once

#include <chrono>
#include <string>

#include "sentry/event.h"

namespace sentry {

inline constexpr char kTestKey[] = "0123456789abcdef0123456789abcdef";

inline std::string SampleEnvelope(const std::string& message) {
  Event e;
  e.event_id = NewEventId();
  e.timestamp = std::chrono::system_clock::now();
  e.platform = kPlatform;
  e.level = "error";
  e.message = message;
  return EncodeEnvelope(e, std::chrono::system_clock::now());
}

}  // namespace sentry

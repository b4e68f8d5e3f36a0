// An event's envelope and request body for the transport tests.
#pragma once

#include <chrono>
#include <string>

#include "sentry/event.h"
#include "sentry/request_body.h"

namespace sentry {

// A fixed 32-character key for the transport tests.
inline constexpr char kTestKey[] = "0123456789abcdef0123456789abcdef";

// Each call gets a new event id and the current time, so two samples with the same message still
// differ.
inline Event SampleEvent(const std::string& message) {
  Event e;
  e.event_id = NewEventId().value();
  e.timestamp = std::chrono::system_clock::now();
  e.platform = kPlatform;
  e.level = "error";
  e.message = message;
  return e;
}

inline std::string SampleEnvelope(const std::string& message) {
  return EncodeEnvelope(SampleEvent(message), std::chrono::system_clock::now());
}

inline std::string SampleBody(const std::string& message) {
  // value() throws if encoding fails.
  return EncodeRequestBody(SampleEvent(message), std::chrono::system_clock::now()).value();
}

}  // namespace sentry

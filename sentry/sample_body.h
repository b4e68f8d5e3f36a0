// An event's request body for the transport tests.
#pragma once

#include <chrono>
#include <string>

#include "sentry/event.h"
#include "sentry/request_body.h"

namespace sentry {

inline constexpr char kTestKey[] = "0123456789abcdef0123456789abcdef";

inline std::string SampleBody(const std::string& message) {
  Event e;
  e.event_id = NewEventId().value();
  e.timestamp = std::chrono::system_clock::now();
  e.platform = kPlatform;
  e.level = "error";
  e.message = message;
  return EncodeRequestBody(e, std::chrono::system_clock::now()).value();
}

}  // namespace sentry

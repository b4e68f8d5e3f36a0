// Doubles of the error-tracking interfaces for tests: the client makes plain events and the
// hub keeps every event it is given instead of sending it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "faultrelay/hub.h"

namespace faultrelay {

class RecordingClient : public Client {
 public:
  Event EventFromMessage(const std::string& message, const std::string& level) override {
    Event event;
    event.message = message;
    event.level = level;
    return event;
  }
};

class RecordingHub : public Hub {
 public:
  std::optional<std::string> CaptureEvent(const Event& event) override {
    captured.push_back(event);
    return std::nullopt;
  }
  std::vector<Event> captured;
};

}  // namespace faultrelay

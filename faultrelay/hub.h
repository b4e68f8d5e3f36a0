// The two narrow interfaces through which the reporter reaches the error-tracking client:
// a Client makes events, a Hub sends them with the scope and hooks it is bound to.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace faultrelay {

// The fields of an error-tracking event that the reporter fills in; the client adds the rest
// (identifier, timestamp, user, scope tags) when the event is captured.
struct Event {
  std::string message;
  std::string level;
  std::map<std::string, std::string> tags;
  std::map<std::string, std::string> extra;  // every value the reporter sets is text
  std::vector<std::string> fingerprint;      // empty: the service's default grouping
};

class Client {
 public:
  virtual ~Client() = default;
  // A new event with this message and level and no tags or extras. The message is never empty.
  virtual Event EventFromMessage(const std::string& message, const std::string& level) = 0;
};

class Hub {
 public:
  virtual ~Hub() = default;
  // Applies the scope and the before-send hook and sends the event before returning. Gives the
  // identifier of the event as sent, or nothing when it was not sent; a failed delivery is not
  // an error the caller can act on.
  virtual std::optional<std::string> CaptureEvent(const Event& event) = 0;
};

}  // namespace faultrelay

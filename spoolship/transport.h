// The broker as the forwarder sees it: publish a message under an id, learn later whether
// the broker stored it. Each broker's client is one implementation of this.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace spoolship {

struct Message {
  std::string subject;
  // The broker stores a message once per id within its duplicate window, so a message sent
  // again after a crash or a lost acknowledgement is dropped, not stored twice.
  std::string id;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view payload;
};

// Where a transport publishes, and how much it may have in flight.
struct TransportSettings {
  std::string url;
  std::string stream;
  std::string subjects;  // of a stream that has to be made: PREFIX.>
  int64_t max_in_flight = 0;
  std::chrono::milliseconds ack_wait{0};  // a message unacknowledged for this long fails
};

// The outcome of one published message: err is empty when the broker has stored it.
struct Ack {
  std::string id;
  base::Error err;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Becomes readable when acknowledgements or a change of the connection wait to be taken;
  // TakeAcks empties it.
  virtual int WakeFd() const = 0;

  // Empty when messages can be published now: connected, and the stream in place (made on
  // the first call after connecting when it is missing). Otherwise why not; the caller
  // tries again when WakeFd wakes it, or after a while.
  virtual base::Error Ready() = 0;

  // Hands msg to the broker. Every message that this accepts gets exactly one Ack, within
  // the acknowledgement timeout of the implementation, whatever the connection does.
  virtual base::Error Publish(const Message& msg) = 0;

  // The acknowledgements that have come in since the last call, in the order they came.
  virtual std::vector<Ack> TakeAcks() = 0;
};

}  // namespace spoolship

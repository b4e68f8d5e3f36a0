// The error-tracking client: it completes events, applies the scope, the tags of its options
// and the before-send hook, and hands each event to its transport, inside the capture call.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "sentry/dsn.h"
#include "sentry/event.h"

namespace sentry {

// Delivers one request body (an envelope, gzip-compressed: see request_body.h) to the DSN's
// envelope endpoint.
class Transport {
 public:
  virtual ~Transport() = default;
  // Returns once the delivery has completed or failed; a failure's text never holds a key.
  virtual base::Error Send(const Dsn& dsn, const std::string& body) = 0;
};

// The context applied to every event: its user, and tags that replace the event's own.
struct Scope {
  User user;
  std::map<std::string, std::string> tags;

  void SetUser(User u) { user = std::move(u); }
  void SetTag(const std::string& key, const std::string& value) { tags[key] = value; }
};

struct ClientOptions {
  std::string dsn;                          // empty: nothing is sent
  Transport* transport = nullptr;           // must outlive the client; required with a DSN
  std::function<Event(Event)> before_send;  // may change the event; optional
  std::map<std::string, std::string> tags;  // added where the event has no such tag
  std::string server_name;                  // the host name when empty
  // The keys of other DSNs that this program can know, filtered out of every event as the
  // DSN's own are; asked for at each event that is sent. Optional.
  std::function<std::vector<std::string>()> known_keys;
};

class Client {
 public:
  // Fails when the DSN is malformed ("invalid DSN: ...", without the key).
  [[nodiscard]] static std::expected<std::unique_ptr<Client>, base::Error> New(ClientOptions options);

  bool Enabled() const { return dsn_.has_value(); }

  // A new event with this message and level.
  Event EventFromMessage(const std::string& message, const std::string& level) const;

  // Gives the event its identifier, timestamp, platform and server name, applies scope (its
  // tags replace the event's, its user becomes the event's), adds the option tags that the
  // event lacks, runs before_send, replaces the credentials in the event's texts (the keys of
  // the DSN and the known_keys among them, see scrub.h) and sends the event, cut to the
  // service's limits. The
  // identifier of the sent event, or nothing when no DSN is set, no identifier could be made
  // (the kernel gave no random bytes) or the delivery failed.
  std::optional<std::string> CaptureEvent(Event event, const Scope& scope);

 private:
  Client(ClientOptions options, std::optional<Dsn> dsn) : options_(std::move(options)), dsn_(std::move(dsn)) {}

  ClientOptions options_;
  std::optional<Dsn> dsn_;
};

// A client bound to a scope, as the program uses them.
class Hub {
 public:
  // Both must outlive the hub.
  Hub(Client& client, Scope& scope) : client_(client), scope_(scope) {}
  std::optional<std::string> CaptureEvent(Event event) { return client_.CaptureEvent(std::move(event), scope_); }
  Client& client() { return client_; }
  Scope& scope() { return scope_; }

 private:
  Client& client_;
  Scope& scope_;
};

}  // namespace sentry

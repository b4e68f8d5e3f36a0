/*
 * Builds clients from options and turns each captured event into a sent request. CaptureEvent
 * fills in missing fields and layers the scope, the option tags and the before_send hook over the
 * event. Only after that, and only when a DSN is set, does it scrub keys, encode the body and hand
 * it to the transport.
 */
#include "sentry/client.h"

#include <unistd.h>

#include "sentry/request_body.h"
#include "sentry/scrub_event.h"

namespace sentry {
namespace {

std::string HostName() {
  char name[256] = {};
  // One byte is held back from gethostname so the zeroed buffer stays terminated even if the name
  // is cut; on failure the server name is empty.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

[[nodiscard]] std::expected<std::unique_ptr<Client>, base::Error> Client::New(ClientOptions options) {
  std::optional<Dsn> dsn;
  if (!options.dsn.empty()) {
    auto parsed = ParseDsn(options.dsn);
    // A DSN that fails to parse is an error, while an empty one gives a client that sends nothing
    // and needs no transport.
    if (!parsed) return std::unexpected(parsed.error());
    if (options.transport == nullptr) return std::unexpected(base::Error::New("sentry client: no transport"));
    dsn = std::move(*parsed);
  }
  return std::unique_ptr<Client>(new Client(std::move(options), std::move(dsn)));
}

Event Client::EventFromMessage(const std::string& message, const std::string& level) const {
  Event event;
  event.message = message;
  event.level = level;
  return event;
}

std::optional<std::string> Client::CaptureEvent(Event event, const Scope& scope) {
  if (event.event_id.empty()) {
    auto id = NewEventId();
    if (!id) return std::nullopt;
    event.event_id = std::move(*id);
  }
  // The default time point marks a timestamp that was never set.
  if (event.timestamp == std::chrono::system_clock::time_point{}) event.timestamp = std::chrono::system_clock::now();
  if (event.platform.empty()) event.platform = kPlatform;
  if (event.level.empty()) event.level = "error";
  // The host name is asked for only here, as almost no run of the program sends anything.
  if (event.server_name.empty()) event.server_name = options_.server_name.empty() ? HostName() : options_.server_name;
  // Scope tags overwrite the event's; the option tags below use emplace and so fill only keys
  // still missing. The scope's user replaces the event's even when it is empty.
  for (const auto& [k, v] : scope.tags) event.tags[k] = v;
  event.user = scope.user;
  for (const auto& [k, v] : options_.tags) event.tags.emplace(k, v);
  if (options_.before_send) event = options_.before_send(std::move(event));
  // The hook runs even with no DSN; only after it does a disabled client return.
  if (!dsn_) return std::nullopt;
  // Last, so that what the scope, the tags and the hook added is filtered too.
  std::vector<std::string> keys = {dsn_->public_key, dsn_->secret_key};
  if (options_.known_keys) {
    std::vector<std::string> known = options_.known_keys();
    keys.insert(keys.end(), known.begin(), known.end());
  }
  ScrubEvent(event, keys);
  auto body = EncodeRequestBody(event, std::chrono::system_clock::now());
  // An encoding failure or an error from Send gives no identifier, so a caller gets one only for
  // an event the transport took.
  if (!body || options_.transport->Send(*dsn_, *body)) return std::nullopt;
  return event.event_id;
}

}  // namespace sentry

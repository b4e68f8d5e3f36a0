// The transport to a JetStream stream of a NATS server, through libnats: asynchronous
// publishing with a bounded number in flight, the stream made when it is missing, and the
// connection kept up by the client library, which tries again with a growing, bounded delay
// while the server is away.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/error.h"
#include "spoolship/transport.h"

namespace spoolship {

// Starts connecting to the server and returns at once: while the server cannot be reached,
// the connection is tried again in the background and Ready says why it is not there yet.
// Fails only for settings that can never work (a URL that does not parse) or when the
// client library cannot start (no memory, no threads).
[[nodiscard]] std::expected<std::unique_ptr<Transport>, base::Error> openNatsTransport(
    const TransportSettings& settings);

// url with its user and password, when it has them, replaced by "***", for messages.
std::string redactUrl(const std::string& url);

}  // namespace spoolship

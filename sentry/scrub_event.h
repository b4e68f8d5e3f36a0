// Applies the credential filter of scrub.h to an event that is about to be sent.
#pragma once

#include <span>
#include <string>

#include "sentry/event.h"

namespace sentry {

// Filters the message, each extra value, each tag value and each fingerprint entry. Extras
// named NAME_000, NAME_001, ... (long output sent in chunks) are scanned as one text, so that a
// secret cut by a chunk boundary is still found. Names, level, user and identifiers stay.
void ScrubEvent(Event& event, std::span<const std::string> knownSecrets);

}  // namespace sentry

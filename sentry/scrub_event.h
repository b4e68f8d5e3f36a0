// Applies the credential filter of scrub.h to an event that is about to be sent.
#pragma once

#include <span>
#include <string>

#include "sentry/event.h"

namespace sentry {

// Filters every text of the event but its identifier, timestamp and platform: the message,
// level, server name, user id, each tag and extra (its name too) and each fingerprint entry.
// A tag or an extra whose name is a secret's (IsSecretName: --tag api_key=..., an extra
// "password_000" of a series) is filtered whole. Extras named NAME_000, NAME_001, ... (long
// output sent in chunks) are scanned as one text, so that a secret cut by a chunk boundary is
// still found. A name that holds a secret is filtered as a text; should it then be the same as
// another name, it gets a number (NAME_2).
void ScrubEvent(Event& event, std::span<const std::string> knownSecrets);

}  // namespace sentry

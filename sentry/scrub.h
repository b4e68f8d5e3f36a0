// Finds the credentials in a text that is about to leave the host inside an event, and
// replaces each with "[Filtered]". The rules are listed, with their exact reach, at the top of
// scrub.cpp. Each rule is one forward scan, so the whole takes time linear in the text's size.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sentry {

inline constexpr std::string_view kFiltered = "[Filtered]";

// The bytes [begin, end) of a text hold a secret.
struct SecretSpan {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const SecretSpan&) const = default;
};

// The secrets in text, in order; spans that overlap or touch are joined into one. knownSecrets
// are secrets known by value (the DSN's keys): each counts where it stands as a whole word;
// empty ones are ignored.
std::vector<SecretSpan> FindSecrets(std::string_view text, std::span<const std::string> knownSecrets);

// Whether a name (of a variable, a header, a JSON member, an option, a tag or an extra) says
// that its value is a secret: DB_PASSWORD, X-API-Key, client_secret, deploy_token.
bool IsSecretName(std::string_view name);

// Whether, after a line, a private key block is open: a "-----BEGIN ... PRIVATE KEY-----"
// marker opens one, a "-----END ...-----" marker closes it, the last of them in the line
// counts; inside is whether one was open before it. So that a part cut out of a longer text
// can tell whether it starts inside a key.
bool InsidePrivateKeyAfter(std::string_view line, bool inside);

// The text with each secret replaced by kFiltered; everything else stays as it is.
std::string Scrub(std::string_view text, std::span<const std::string> knownSecrets);

// Pieces of one text, cut at arbitrary places (long output is sent in chunks), scrubbed as that
// one text, so that a secret cut in two is still found: it is replaced in the piece where it
// starts and the rest of it is left out of the pieces after. Joined, the results are exactly
// Scrub of the joined pieces.
std::vector<std::string> ScrubPieces(std::span<const std::string_view> pieces,
                                     std::span<const std::string> knownSecrets);

}  // namespace sentry

// The address and key under which events are sent to the error-tracking service:
// SCHEME://KEY[:SECRET]@HOST[:PORT][/PREFIX]/PROJECT[?QUERY]
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sentry {

struct Dsn {
  std::string scheme;      // "http" or "https"
  std::string public_key;  // a secret of the suite: never printed
  std::string secret_key;  // optional, mostly absent
  std::string host;
  int port = 0;             // the scheme's default when the DSN names none
  std::string path_prefix;  // "" or "/foo/bar"
  std::string project_id;   // decimal digits

  // Where envelopes go: SCHEME://HOST[:PORT]PREFIX/api/PROJECT/envelope/, with the port only
  // when it is not the scheme's default. The DSN's query is not part of it, and neither are
  // the keys.
  std::string EnvelopeUrl() const;
  // The value of the X-Sentry-Auth header: "Sentry sentry_version=7, sentry_client=CLIENT,
  // sentry_key=KEY[, sentry_secret=SECRET]".
  std::string AuthHeader(std::string_view client) const;
};

// Parses a DSN, which holds no control character (C0, DEL) and no white space. The query
// (such as "timeout=20") is accepted and ignored. A malformed DSN fails with "invalid DSN:
// REASON"; the text never repeats any part of the input, so that a key can never reach a log
// through it.
[[nodiscard]] std::expected<Dsn, base::Error> ParseDsn(std::string_view text);

}  // namespace sentry

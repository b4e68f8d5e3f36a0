#include "sentry/dsn.h"

#include <charconv>

#include "base/format.h"
#include "base/utf8.h"

namespace sentry {
namespace {

std::unexpected<base::Error> Invalid(std::string_view reason) {
  return std::unexpected(base::Errorf("invalid DSN: %s", reason));
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// A DSN is one token: a line break or blank inside it means the text is something else (two
// DSNs, a DSN and a comment), whose parts would end up in the wrong place of the request.
bool HoldsControlOrSpace(std::string_view text) {
  while (!text.empty()) {
    base::DecodedRune r = base::DecodeRune(text);
    if (r.valid && (r.rune < 0x20 || r.rune == 0x7f || base::IsSpaceRune(r.rune))) return true;
    text.remove_prefix(r.size);
  }
  return false;
}

}  // namespace

[[nodiscard]] std::expected<Dsn, base::Error> ParseDsn(std::string_view text) {
  Dsn dsn;
  if (HoldsControlOrSpace(text)) return Invalid("control character or white space");
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return Invalid("missing scheme");
  dsn.scheme = std::string(text.substr(0, sep));
  if (dsn.scheme != "http" && dsn.scheme != "https") return Invalid("unsupported scheme");
  std::string_view rest = text.substr(sep + 3);
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));

  size_t path_start = rest.find('/');
  if (path_start == std::string_view::npos) return Invalid("missing project id");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path = rest.substr(path_start);

  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return Invalid("missing public key");
  std::string_view userinfo = authority.substr(0, at);
  std::string_view hostport = authority.substr(at + 1);
  size_t colon = userinfo.find(':');
  dsn.public_key = std::string(userinfo.substr(0, colon));
  if (colon != std::string_view::npos) dsn.secret_key = std::string(userinfo.substr(colon + 1));
  if (dsn.public_key.empty()) return Invalid("empty public key");

  dsn.port = DefaultPort(dsn.scheme);
  size_t port_colon = hostport.rfind(':');
  if (port_colon != std::string_view::npos && hostport.find(']', port_colon) == std::string_view::npos) {
    std::string_view port_text = hostport.substr(port_colon + 1);
    int port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (!AllDigits(port_text) || ec != std::errc() || end != port_text.data() + port_text.size() || port < 1 ||
        port > 65535) {
      return Invalid("invalid port");
    }
    dsn.port = port;
    hostport = hostport.substr(0, port_colon);
  }
  if (hostport.empty()) return Invalid("empty host");
  for (char c : hostport) {
    if (c == '/' || c == ' ' || static_cast<unsigned char>(c) < 0x21) return Invalid("invalid host");
  }
  dsn.host = std::string(hostport);

  size_t last_slash = path.rfind('/');
  std::string_view project = path.substr(last_slash + 1);
  if (project.empty()) return Invalid("empty project id");
  if (!AllDigits(project)) return Invalid("project id is not a number");
  dsn.project_id = std::string(project);
  dsn.path_prefix = std::string(path.substr(0, last_slash));
  return dsn;
}

std::string Dsn::EnvelopeUrl() const {
  std::string url = scheme + "://" + host;
  if (port != DefaultPort(scheme)) url += base::Sprintf(":%d", port);
  return url + path_prefix + "/api/" + project_id + "/envelope/";
}

std::string Dsn::AuthHeader(std::string_view client) const {
  std::string header = base::Sprintf("Sentry sentry_version=7, sentry_client=%s, sentry_key=%s", client, public_key);
  if (!secret_key.empty()) header += ", sentry_secret=" + secret_key;
  return header;
}

}  // namespace sentry

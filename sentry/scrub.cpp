// What counts as a credential. This comment is the rule list of the manual page's CREDENTIALS
// section, and the word lists are in scrub_rules.h; keep the three the same. Each match is
// replaced by "[Filtered]"; everything else is left as it is.
//
//  1. URL passwords (scheme://user:PASSWORD@host): after a "://" that follows a letter, digit,
//     '+', '-' or '.', the bytes between the first ':' and the last '@' before the host. The
//     host starts after an '@' and ends at the next '/', '?' or '#'; the part up to it ends at
//     white space, a quote or an angle bracket. A ':' followed by digits alone up to a '/' is a
//     port, not a password. The user name and the host stay.
//  2. Named values: the value written after a secret's name. A name is one when, lower case and
//     without its '_', '-', '.' and blanks, it ends with a word of kSecretNameEndings
//     (DB_PASSWORD, PGPASSWORD, X-API-Key, client_secret, SECRET_KEY_BASE); when its last part
//     (after a delimiter, or where a capital follows a small letter) is one of kSecretNameParts
//     (DB_PASS, LDAP_BIND_PW, APP_KEY, subscriptionKey, sig), but not a key alone or after one
//     of kPublicKeyParts (key:, primary_key); or when it is in capitals and ends with one of
//     kCapitalSecretNameEndings (SSHPASS). Written name=value, name: value, name => value, with
//     the name quoted as in JSON or Python ("name": "value"), escaped quotes included, or as in
//     PHP ($cfg['name'] = 'value'); an XML element's text (<password>value</password>); SQL's
//     quoted value after PASSWORD or IDENTIFIED BY; a prompt's or label's few words from the
//     start of a line, with a default in brackets (AWS Secret Access Key [None]: value); the
//     "value" member after a sibling that names a secret in the same object or list item
//     ({"name": "DB_PASSWORD", "value": ...}, "Type": "SecureString", an id holding
//     "/secrets/"). Blanks, as many as there are, may stand around the separator; "==", "::"
//     and ":=" are none. A quoted value is the text between its quotes (to the end of the line
//     when the quote is not closed on it); any other value runs to the next white space (a ','
//     before white space not included), also stops at ',' or '}' after a quoted name, and at
//     the closing quote when the field that holds the name opens with a quote; the value of a
//     Cookie, Set-Cookie or Authorization header runs to the end of the line. After a ':' at
//     the end of its line, the value is on the deeper indented lines below: a YAML block
//     scalar (password: |) or a plain value on the next line (not a mapping of its own). Left
//     as they are: a value without a letter or digit (token: '}'), one of kNoSecretWords
//     (using password: YES, "password": null, csrf_token: missing, <redacted>), a mask
//     (xxxxxxxx), a reference ($DB_PASSWORD, ${X}, $(cat f), $_ENV[...], {{ x }}, %X%), code
//     that reads a secret (getpass.getpass(), os.environ["TOKEN"], process.env.TOKEN,
//     db_password), a path after a name ending in pwd or key (PWD=/srv/app), prose after a ':'
//     or in parentheses (passwd: all tokens updated, (sensitive value)), and PASS: of a test
//     run.
//  3. Command-line options: the word after a long option whose name is a secret's (--password
//     X, --token X, -password X), unless it starts with '-' or is a reference or prose (Using
//     --password via the CLI); the password of USER:PASSWORD after curl's -u, -U, --user and
//     --proxy-user; the short options of kShortPasswordOptions after their program on the same
//     line (mysql -pX, sshpass -p X, docker login -p X, az login -p X); and the password of
//     USER/PASSWORD@DB after one of kUserSlashPasswordPrograms (sqlplus scott/x@db); the word
//     after "password" in a line of .netrc (machine HOST login USER password X). A quoted
//     argument that holds blanks is read as a command of its own, to three levels (sh -c
//     "...", bash -c, su -c, ssh host '...', escaped quotes inside them included).
//  4. Private key blocks: the body between "-----BEGIN label-----" and "-----END label-----"
//     where the label holds "PRIVATE KEY" (RSA, EC, OPENSSH, ENCRYPTED, PGP ... BLOCK); the
//     two marker lines stay. A block without its end marker is filtered to the end of the
//     text. Every block of the text is.
//  5. PEM files in base64 (a word starting "LS0tLS1CRUdJTi", "-----BEGIN" encoded), with the
//     lines that carry on its wrapping, unless its first label is readable and names no
//     private key.
//  6. Cloud access key ids: kAccessKeyIdPrefixes and 16 upper-case letters or digits, as a
//     whole word, and any word of 40 letters, digits, '/' and '+' within 256 bytes of one
//     (its secret key).
//  7. Vendor tokens (kVendorTokens, the prefixes of the common secret scanners): a prefix such
//     as ghp_, glpat-, xoxb-, sk_live_, ya29. or AIza, not inside a word, and the letters,
//     digits, '_', '-' and '.' after it (a last '.' not included).
//  8. JSON Web Tokens: three base64url parts joined by dots, the first starting with "eyJ"; a
//     part goes on at the start of the next line when its line, 60 bytes or longer, ends in
//     it (a wrapped log line), the signature only while shorter than 43 bytes.
//  9. Chat bots and webhooks: a bot token, 5 to 16 digits, ':', 'A' and 34 or more letters,
//     digits, '_' and '-' (bot7091234567:AAH...); the path after one of kSecretPathUrls
//     (hooks.slack.com/services/...).
// 10. Bearer credentials: after "Bearer" and white space (one line break, and curl's "> ",
//     allowed), 16 or more letters, digits and "-_.~+/=" with a digit among them.
// 11. Passwords by position: the quoted argument of a call of kPositionalPasswordCalls that
//     takes the password (PDO->__construct('mysql:host=db', 'app', 'PASSWORD')); the password
//     of jdbc:oracle:DRIVER:USER/PASSWORD@.
// 12. Secrets by their line: the last field of a .pgpass line (host:port:database:user:
//     PASSWORD, the host a name or '*', the port digits or '*'); the values of the rows of a
//     "Key  Value" table whose key is a secret's name, and all of them under a "== Data =="
//     heading (a vault's client); the values of a "stringData:" block, and the base64 values
//     of a "data:" block (a Kubernetes Secret).
// 13. Base64 of text: a run of 12 or more base64 bytes (either alphabet, wrapped lines of 60
//     or more carrying on; not a part of a dotted token such as a JSON Web Token), whole, when
//     it decodes to printable text that is user:password or in which these rules find a
//     secret.
// 14. UTF-16: a run of 8 or more ASCII characters each beside a zero byte, read as the
//     characters with these rules, and filtered where they find a secret.
// 15. The DSN's keys (public and secret) wherever they stand as a whole word.
#include "sentry/scrub.h"

#include <algorithm>

#include "sentry/scrub_text.h"

namespace sentry {
namespace scrub {
namespace {

// Rule 1.
bool EndsAuthority(char c) { return IsSpace(c) || IsQuote(c) || c == '<' || c == '>'; }
bool EndsHost(char c) { return c == '/' || c == '?' || c == '#'; }
bool IsSchemeChar(char c) { return IsAlnum(c) || c == '+' || c == '-' || c == '.'; }

bool AllDigits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit); }

}  // namespace

// The scan of one authority stops at the next "://" at the latest, so every byte is looked at
// a bounded number of times.
void FindUrlPasswords(std::string_view text, Spans& out) {
  for (size_t p = text.find("://"); p != npos; p = text.find("://", p + 3)) {
    if (p == 0 || !IsSchemeChar(text[p - 1])) continue;
    size_t colon = npos, at = npos;
    for (size_t i = p + 3; i < text.size() && !EndsAuthority(text[i]); ++i) {
      char c = text[i];
      if (c == ':' && text.substr(i).starts_with("://")) break;
      if (c == '@') {
        at = i;
      } else if (c == ':' && colon == npos) {
        colon = i;
      } else if (EndsHost(c)) {
        // Past the host, or no user part at all, or host:port.
        if (at != npos || colon == npos || AllDigits(text.substr(colon + 1, i - colon - 1))) break;
      }
    }
    if (at != npos && colon < at) Add(out, colon + 1, at);
  }
}

}  // namespace scrub

namespace {

using namespace scrub;

// Rule 15.
void FindKnownSecret(std::string_view text, std::string_view secret, Spans& out) {
  for (size_t p = text.find(secret); p != npos; p = text.find(secret, p + 1)) {
    if (!WholeWord(text, p, p + secret.size())) continue;
    Add(out, p, p + secret.size());
    p += secret.size() - 1;
  }
}

// Sorts the spans that a rule has just appended in with the earlier ones (both runs are in
// order), so that each rule costs a merge in time linear in the number of spans.
void MergeLastRun(Spans& spans, size_t runBegin) {
  if (runBegin == 0 || runBegin == spans.size() || spans[runBegin - 1].begin <= spans[runBegin].begin) return;
  std::inplace_merge(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(runBegin), spans.end(),
                     [](const SecretSpan& a, const SecretSpan& b) { return a.begin < b.begin; });
}

}  // namespace

std::vector<SecretSpan> FindSecrets(std::string_view text, std::span<const std::string> knownSecrets) {
  using Rule = void (*)(std::string_view, Spans&);
  static constexpr Rule kRules[] = {
      scrub::FindUrlPasswords,     scrub::FindNamedValues,        scrub::FindOptionValues,
      scrub::FindPrivateKeyBlocks, scrub::FindEncodedPrivateKeys, scrub::FindAccessKeys,
      scrub::FindVendorTokens,     scrub::FindWebTokens,          scrub::FindBotTokens,
      scrub::FindSecretPaths,      scrub::FindBearerCredentials,  scrub::FindPositionalPasswords,
      scrub::FindLineSecrets};
  Spans found;
  for (Rule rule : kRules) {
    size_t before = found.size();
    rule(text, found);
    MergeLastRun(found, before);
  }
  using EncodedRule = void (*)(std::string_view, std::span<const std::string>, Spans&);
  for (EncodedRule rule : {scrub::FindEncodedText, scrub::FindWideText}) {
    size_t before = found.size();
    rule(text, knownSecrets, found);
    MergeLastRun(found, before);
  }
  for (const std::string& secret : knownSecrets) {
    if (secret.empty()) continue;
    size_t before = found.size();
    FindKnownSecret(text, secret, found);
    MergeLastRun(found, before);
  }

  size_t kept = 0;
  for (const SecretSpan& s : found) {
    if (kept > 0 && s.begin <= found[kept - 1].end)
      found[kept - 1].end = std::max(found[kept - 1].end, s.end);
    else
      found[kept++] = s;
  }
  found.resize(kept);
  return found;
}

std::string Scrub(std::string_view text, std::span<const std::string> knownSecrets) {
  std::string_view pieces[] = {text};
  return std::move(ScrubPieces(pieces, knownSecrets).front());
}

std::vector<std::string> ScrubPieces(std::span<const std::string_view> pieces,
                                     std::span<const std::string> knownSecrets) {
  std::string copy;
  std::string_view joined;
  if (pieces.size() == 1) {
    joined = pieces.front();
  } else {
    for (std::string_view piece : pieces) copy += piece;
    joined = copy;
  }
  std::vector<SecretSpan> secrets = FindSecrets(joined, knownSecrets);

  std::vector<std::string> scrubbed;
  scrubbed.reserve(pieces.size());
  auto secret = secrets.begin();
  size_t pieceBegin = 0;
  for (std::string_view piece : pieces) {
    size_t pieceEnd = pieceBegin + piece.size();
    size_t starting = 0;
    for (auto s = secret; s != secrets.end() && s->begin < pieceEnd; ++s) starting += s->begin >= pieceBegin;
    std::string out;
    out.reserve(piece.size() + starting * kFiltered.size());
    size_t at = pieceBegin;
    // A secret that started in an earlier piece hides the bytes of this one that it covers.
    while (secret != secrets.end() && secret->begin < pieceEnd) {
      if (secret->begin >= at) {
        out.append(joined.substr(at, secret->begin - at));
        out += kFiltered;
      }
      at = std::min(std::max(at, secret->end), pieceEnd);
      if (secret->end > pieceEnd) break;
      ++secret;
    }
    out.append(joined.substr(at, pieceEnd - at));
    scrubbed.push_back(std::move(out));
    pieceBegin = pieceEnd;
  }
  return scrubbed;
}

}  // namespace sentry

// Rules 6 to 10 of scrub.cpp: tokens that tell what they are by their shape alone.
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "sentry/scrub_rules.h"
#include "sentry/scrub_text.h"

namespace sentry::scrub {
namespace {

bool IsTokenChar(char c) { return IsAlnum(c) || c == '_' || c == '-'; }
bool IsKeyChar(char c) { return IsAlnum(c) || c == '/' || c == '+'; }

size_t TokenEnd(std::string_view text, size_t from) {
  while (from < text.size() && IsTokenChar(text[from])) ++from;
  return from;
}

void SortSpans(Spans& out, size_t from) {
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
            [](const SecretSpan& a, const SecretSpan& b) { return a.begin < b.begin; });
}

constexpr size_t kAccessKeyIdSize = 20;
constexpr size_t kSecretAccessKeySize = 40;
// How far from a key id its secret key is looked for: the same line or the next, as in a
// credentials file, an env dump or a CSV of keys.
constexpr size_t kSecretKeyReach = 256;

bool IsAccessKeyIdAt(std::string_view text, size_t p) {
  if (text.size() - p < kAccessKeyIdSize || !WholeWord(text, p, p + kAccessKeyIdSize)) return false;
  std::string_view head = text.substr(p, 4);
  if (std::find(std::begin(kAccessKeyIdPrefixes), std::end(kAccessKeyIdPrefixes), head) ==
      std::end(kAccessKeyIdPrefixes)) {
    return false;
  }
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(p + 4),
                     text.begin() + static_cast<std::ptrdiff_t>(p + kAccessKeyIdSize),
                     [](char c) { return IsDigit(c) || IsUpper(c); });
}

// The 40-byte secret keys in [from, to), the last one allowed to run past to; returns where
// the scan ended.
size_t FindSecretAccessKeys(std::string_view text, size_t from, size_t to, Spans& out) {
  size_t i = from;
  while (i > 0 && IsKeyChar(text[i - 1])) --i;  // a key that the window starts inside of
  while (i < to) {
    if (!IsKeyChar(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && IsKeyChar(text[end])) ++end;
    bool bounded = end == text.size() || text[end] != '=';
    if (end - i == kSecretAccessKeySize && bounded) Add(out, i, end);
    i = end;
  }
  return i;
}

}  // namespace

void FindAccessKeys(std::string_view text, Spans& out) {
  const size_t first = out.size();
  size_t scanned = 0;  // the secret keys before this are found
  for (size_t p = text.find('A'); p != npos; p = text.find('A', p + 1)) {
    if (!IsAccessKeyIdAt(text, p)) continue;
    size_t end = p + kAccessKeyIdSize;
    Add(out, p, end);
    size_t from = std::max(scanned, p >= kSecretKeyReach ? p - kSecretKeyReach : 0);
    scanned = std::max(scanned, FindSecretAccessKeys(text, from, std::min(text.size(), end + kSecretKeyReach), out));
    p = end - 1;
  }
  SortSpans(out, first);
}

namespace {

bool IsVendorTokenChar(char c) { return IsTokenChar(c) || c == '.'; }

// The end of a vendor token whose rest starts at from; a dot that ends a sentence is not part
// of it.
size_t VendorTokenEnd(std::string_view text, size_t from, bool lettersAndDigits) {
  size_t end = from;
  if (lettersAndDigits) {
    while (end < text.size() && IsAlnum(text[end])) ++end;
    return end < text.size() && IsTokenChar(text[end]) ? from : end;
  }
  while (end < text.size() && IsVendorTokenChar(text[end])) ++end;
  while (end > from && text[end - 1] == '.') --end;
  return end;
}

}  // namespace

// One pass for all the prefixes: a token starts where no byte of one stands before it, so only
// the starts of words are looked at, and only the prefixes that start with their first byte.
void FindVendorTokens(std::string_view text, Spans& out) {
  static const auto kByFirstByte = [] {
    std::array<std::vector<const VendorToken*>, 256> byFirst;
    for (const VendorToken& token : kVendorTokens)
      byFirst[static_cast<unsigned char>(token.prefix[0])].push_back(&token);
    return byFirst;
  }();
  for (size_t p = 0; p < text.size(); ++p) {
    const std::vector<const VendorToken*>& tokens = kByFirstByte[static_cast<unsigned char>(text[p])];
    if (tokens.empty() || (p > 0 && IsVendorTokenChar(text[p - 1]))) continue;
    for (const VendorToken* token : tokens) {
      if (!text.substr(p).starts_with(token->prefix)) continue;
      size_t rest = p + token->prefix.size();
      size_t end = VendorTokenEnd(text, rest, token->lettersAndDigits);
      if (end - rest >= token->minRest) {
        Add(out, p, end);
        p = end - 1;
      }
      break;
    }
  }
}

// A chat bot's token, ID:SECRET (bot7091234567:AAHk...), as its API's addresses hold it: 5 to
// 16 digits, a ':', an 'A' and at least 34 more letters, digits, '_' and '-'.
void FindBotTokens(std::string_view text, Spans& out) {
  constexpr size_t kMinDigits = 5, kMaxDigits = 16, kMinSecret = 35;
  for (size_t colon = text.find(':'); colon != npos; colon = text.find(':', colon + 1)) {
    size_t begin = colon;
    while (begin > 0 && colon - begin <= kMaxDigits && IsDigit(text[begin - 1])) --begin;
    size_t digits = colon - begin;
    if (digits < kMinDigits || digits > kMaxDigits) continue;
    if (begin > 0 && IsTokenChar(text[begin - 1]) && !(begin >= 3 && text.substr(begin - 3, 3) == "bot")) continue;
    if (colon + 1 >= text.size() || text[colon + 1] != 'A') continue;
    size_t end = TokenEnd(text, colon + 1);
    if (end - colon - 1 < kMinSecret) continue;
    Add(out, begin, end);
    colon = end - 1;
  }
}

// The incoming webhooks of chat services: what follows their path is the secret. Each of the
// addresses holds ".com/", which is looked for once.
void FindSecretPaths(std::string_view text, Spans& out) {
  constexpr std::string_view kMark = ".com/";
  for (size_t mark = text.find(kMark); mark != npos; mark = text.find(kMark, mark + 1)) {
    for (std::string_view url : kSecretPathUrls) {
      const size_t offset = url.find(kMark);
      if (mark < offset || !text.substr(mark - offset).starts_with(url)) continue;
      size_t begin = mark - offset + url.size();
      size_t end = begin;
      while (end < text.size() && (IsTokenChar(text[end]) || text[end] == '/')) ++end;
      Add(out, begin, end);
      mark = std::max(mark, end - 1);
      break;
    }
  }
}

namespace {

bool IsCredentialChar(char c) {
  return IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

// Where the credential after a scheme word that ends at at begins: past blanks, and past one
// line break with the indentation (and curl's "> ") of the next line.
size_t CredentialBegin(std::string_view text, size_t at) {
  size_t p = SkipBlanks(text, at);
  if (p < text.size() && IsLineEnd(text[p])) {
    p = SkipBlanks(text, NextLineBegin(text, p));
    if (p < text.size() && text[p] == '>') p = SkipBlanks(text, p + 1);
  }
  return p;
}

}  // namespace

// Bearer CREDENTIAL, also when a line break stands between the two: a credential of 16 or more
// of the bytes of tokens, not a word of prose (Bearer token required).
void FindBearerCredentials(std::string_view text, Spans& out) {
  constexpr size_t kMinCredential = 16;
  const size_t first = out.size();
  for (std::string_view scheme : {"Bearer", "bearer"}) {
    for (size_t p = text.find(scheme); p != npos; p = text.find(scheme, p + 1)) {
      size_t after = p + scheme.size();
      if ((p > 0 && IsAlnum(text[p - 1])) || after >= text.size() || !IsSpace(text[after])) continue;
      size_t begin = CredentialBegin(text, after);
      size_t end = begin;
      while (end < text.size() && IsCredentialChar(text[end])) ++end;
      const std::string_view credential = text.substr(begin, end - begin);
      if (credential.size() >= kMinCredential && std::any_of(credential.begin(), credential.end(), IsDigit)) {
        Add(out, begin, end);
        p = end - 1;
      }
    }
  }
  SortSpans(out, first);
}

namespace {

// A part of a JSON Web Token, which a log may wrap over lines: to the end of a line that is
// long enough to have been cut, and on at the start of the next while the part is shorter than
// wanted.
size_t WebTokenPartEnd(std::string_view text, size_t from, size_t wanted) {
  constexpr size_t kWrapWidth = 60;
  size_t end = TokenEnd(text, from);
  while (end - from < wanted && end < text.size() && IsLineEnd(text[end]) && end - LineBegin(text, end) >= kWrapWidth) {
    size_t next = NextLineBegin(text, end);
    if (next >= text.size() || !IsTokenChar(text[next])) break;
    end = TokenEnd(text, next);
  }
  return end;
}

}  // namespace

// A JSON Web Token: three base64url parts joined by dots, the first a JSON object ("eyJ").
void FindWebTokens(std::string_view text, Spans& out) {
  constexpr size_t kMinHeader = 10;
  // Looked for by its rarer bytes "yJ": 'e' stands everywhere in text.
  for (size_t y = text.find("yJ", 1); y != npos; y = text.find("yJ", y + 1)) {
    size_t p = y - 1;
    if (text[p] != 'e' || (p > 0 && IsTokenChar(text[p - 1]))) continue;
    // The header and the payload end at a dot; the shortest signature (HS256) has 43 bytes.
    constexpr size_t kToTheDot = npos, kShortestSignature = 43;
    size_t headerEnd = WebTokenPartEnd(text, p, kToTheDot);
    if (headerEnd - p < kMinHeader || headerEnd >= text.size() || text[headerEnd] != '.') continue;
    size_t payloadEnd = WebTokenPartEnd(text, headerEnd + 1, kToTheDot);
    if (payloadEnd - headerEnd < 3 || payloadEnd >= text.size() || text[payloadEnd] != '.') continue;
    size_t end = WebTokenPartEnd(text, payloadEnd + 1, kShortestSignature);
    Add(out, p, end);
    y = end - 1;
  }
}

}  // namespace sentry::scrub

// Rules 6 to 8 of scrub.cpp: tokens that tell what they are by their shape alone.
#include <algorithm>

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

void FindVendorTokens(std::string_view text, Spans& out) {
  const size_t first = out.size();
  for (const VendorToken& token : kVendorTokens) {
    for (size_t p = text.find(token.prefix); p != npos; p = text.find(token.prefix, p + 1)) {
      if (p > 0 && IsTokenChar(text[p - 1])) continue;
      size_t end = TokenEnd(text, p + token.prefix.size());
      if (end - p - token.prefix.size() >= token.minRest) Add(out, p, end);
      p = std::max(p, end - 1);
    }
  }
  SortSpans(out, first);
}

// A JSON Web Token: three base64url parts joined by dots, the first a JSON object ("eyJ").
void FindWebTokens(std::string_view text, Spans& out) {
  constexpr size_t kMinHeader = 10;
  for (size_t p = text.find("eyJ"); p != npos; p = text.find("eyJ", p + 1)) {
    if (p > 0 && IsTokenChar(text[p - 1])) continue;
    size_t headerEnd = TokenEnd(text, p);
    if (headerEnd - p < kMinHeader || headerEnd >= text.size() || text[headerEnd] != '.') continue;
    size_t payloadEnd = TokenEnd(text, headerEnd + 1);
    if (payloadEnd - headerEnd < 3 || payloadEnd >= text.size() || text[payloadEnd] != '.') continue;
    size_t end = TokenEnd(text, payloadEnd + 1);
    Add(out, p, end);
    p = end - 1;
  }
}

}  // namespace sentry::scrub

// What counts as a credential. This comment is the rule list of the manual page; keep the two
// the same. A "whole word" has no ASCII letter or digit right before or after it (so
// DB_PASSWORD= and X-Auth-Token: count, password_policy= and mytoken= do not). Each match is
// replaced by "[Filtered]"; everything else is left as it is.
//
//  1. URL passwords (scheme://user:PASSWORD@host): after a "://" that follows a letter, digit,
//     '+', '-' or '.', and up to the first '/', '?', '#', white space, quote or angle bracket,
//     the bytes between the first ':' and the last '@' when the ':' comes first. The user name
//     and the host stay.
//  2. Keyword values: the value written after one of the words password, passwd, pwd, secret,
//     token, api_key, apikey, access_key, private_key, auth (any letter case, a whole word),
//     as key=value, key: value, or with the key quoted as in JSON ("key": "value") or Python
//     ('key': 'value'), also with escaped quotes (\"key\": \"value\"). Blanks may stand
//     around the '=' or ':'; "==", "::" and ":=" are no separators. A quoted value is the text
//     between its quotes (to the end of the line when the quote is not closed on it); any
//     other value runs to the next white space, and also stops at ',' or '}' after a quoted
//     key, and at the closing quote when the white-space-delimited field that holds the
//     key opens with a quote (echo "password=x", or "--token=x" in a reported command line).
//  3. Authorization headers: the value after "Authorization:" (any letter case, a whole word,
//     so also Proxy-Authorization:), to the end of the line, or to the closing quote when the
//     header is written inside quotes (curl -H 'Authorization: Bearer ...'); with a quoted
//     key or a quoted value, as in rule 2.
//  4. PEM private keys: the body between "-----BEGIN label-----" and "-----END label-----"
//     where the label ends in "PRIVATE KEY" (RSA, EC, OPENSSH, ENCRYPTED, ...); the two marker
//     lines stay. A block without its end marker is filtered to the end of the text.
//  5. Cloud access key ids: "AKIA" and 16 upper-case letters or digits, as a whole word.
//  6. The DSN's keys (public and secret) wherever they stand as a whole word.
#include "sentry/scrub.h"

#include <algorithm>
#include <array>

namespace sentry {
namespace {

using Spans = std::vector<SecretSpan>;
constexpr size_t npos = std::string_view::npos;

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool LetterOrDigitAt(std::string_view text, size_t i) { return i < text.size() && IsAlnum(text[i]); }

bool WholeWord(std::string_view text, size_t begin, size_t end) {
  return (begin == 0 || !IsAlnum(text[begin - 1])) && !LetterOrDigitAt(text, end);
}

void Add(Spans& out, size_t begin, size_t end) {
  if (begin < end) out.push_back({begin, end});
}

// Rule 1.
bool EndsUserPart(char c) {
  return c == '/' || c == '?' || c == '#' || IsSpace(c) || c == '"' || c == '\'' || c == '<' || c == '>';
}

bool IsSchemeChar(char c) { return IsAlnum(c) || c == '+' || c == '-' || c == '.'; }

// The scan of one authority stops at the '/' of the next "://" at the latest, so every byte is
// looked at a bounded number of times.
void FindUrlPasswords(std::string_view text, Spans& out) {
  for (size_t p = text.find("://"); p != npos; p = text.find("://", p + 3)) {
    if (p == 0 || !IsSchemeChar(text[p - 1])) continue;
    size_t colon = npos, at = npos;
    for (size_t i = p + 3; i < text.size() && !EndsUserPart(text[i]); ++i) {
      if (text[i] == '@') at = i;
      else if (text[i] == ':' && colon == npos) colon = i;
    }
    if (at != npos && colon < at) Add(out, colon + 1, at);
  }
}

// Rules 2 and 3.
enum class Extent {
  kWord,  // to the next white space
  kLine,  // to the end of the line
};

struct Keyword {
  std::string_view word;  // lower case
  std::string_view separators;
  Extent extent;
};

constexpr Keyword kKeywords[] = {
    {"password", "=:", Extent::kWord},   {"passwd", "=:", Extent::kWord},     {"pwd", "=:", Extent::kWord},
    {"secret", "=:", Extent::kWord},     {"token", "=:", Extent::kWord},      {"api_key", "=:", Extent::kWord},
    {"apikey", "=:", Extent::kWord},     {"access_key", "=:", Extent::kWord}, {"private_key", "=:", Extent::kWord},
    {"auth", "=:", Extent::kWord},       {"authorization", ":", Extent::kLine},
};

bool StartsWithLower(std::string_view text, size_t at, std::string_view lowerWord) {
  if (text.size() - at < lowerWord.size()) return false;
  for (size_t i = 0; i < lowerWord.size(); ++i) {
    if (Lower(text[at + i]) != lowerWord[i]) return false;
  }
  return true;
}

// A quote as keys and values are written in: ", ', or either escaped with a backslash.
std::string_view QuoteAt(std::string_view text, size_t at) {
  if (at >= text.size()) return {};
  if (text[at] == '"' || text[at] == '\'') return text.substr(at, 1);
  if (text[at] == '\\' && at + 1 < text.size() && (text[at + 1] == '"' || text[at + 1] == '\'')) {
    return text.substr(at, 2);
  }
  return {};
}

// The quote that encloses a key at [begin, end), or empty when it stands unquoted.
std::string_view KeyQuote(std::string_view text, size_t begin, size_t end) {
  for (size_t size : {2, 1}) {
    if (begin < size) continue;
    std::string_view quote = QuoteAt(text, begin - size);
    if (quote.size() == size && text.substr(end).starts_with(quote)) return quote;
  }
  return {};
}

// Where a value in quote ends: at its closing quote (a backslash escapes the next byte inside an
// unescaped quote), or at the end of the line.
size_t QuotedValueEnd(std::string_view text, size_t begin, std::string_view quote) {
  for (size_t i = begin; i < text.size() && !IsLineEnd(text[i]); ++i) {
    if (text.substr(i).starts_with(quote)) return i;
    if (quote.size() == 1 && text[i] == '\\' && i + 1 < text.size() && !IsLineEnd(text[i + 1])) ++i;
  }
  return npos;
}

size_t LineEnd(std::string_view text, size_t from) {
  while (from < text.size() && !IsLineEnd(text[from])) ++from;
  return from;
}

size_t SkipBlanks(std::string_view text, size_t from) {
  while (from < text.size() && IsBlank(text[from])) ++from;
  return from;
}

// The value that follows a keyword at [begin, end), added to out; fieldQuote is the quote that
// opens the white-space-delimited field holding the keyword, if one does. Returns where the scan
// goes on: after the value, or npos when no value follows the keyword.
size_t TakeValue(std::string_view text, size_t begin, size_t end, const Keyword& keyword, std::string_view fieldQuote,
                 Spans& out) {
  std::string_view keyQuote = KeyQuote(text, begin, end);
  bool quotedKey = !keyQuote.empty();
  size_t p = end + keyQuote.size();
  p = SkipBlanks(text, p);
  if (p >= text.size() || keyword.separators.find(text[p]) == npos) return npos;
  char separator = text[p++];
  if (p < text.size() && (text[p] == separator || text[p] == '=')) return npos;
  p = SkipBlanks(text, p);

  if (std::string_view quote = QuoteAt(text, p); !quote.empty()) {
    size_t valueBegin = p + quote.size();
    size_t close = QuotedValueEnd(text, valueBegin, quote);
    if (close == npos) {
      size_t lineEnd = LineEnd(text, valueBegin);
      Add(out, valueBegin, lineEnd);
      return lineEnd;
    }
    Add(out, valueBegin, close);
    return close + quote.size();
  }

  bool inQuotedField = !quotedKey && !fieldQuote.empty();
  size_t valueEnd = p;
  for (; valueEnd < text.size(); ++valueEnd) {
    char c = text[valueEnd];
    if (keyword.extent == Extent::kWord ? IsSpace(c) : IsLineEnd(c)) break;
    if (quotedKey && (c == ',' || c == '}')) break;
    if (!inQuotedField) continue;
    if (text.substr(valueEnd).starts_with(fieldQuote)) break;
    if (fieldQuote.size() == 1 && c == '\\' && valueEnd + 1 < text.size() && !IsLineEnd(text[valueEnd + 1])) {
      ++valueEnd;
    }
  }
  Add(out, p, valueEnd);
  return valueEnd;
}

// Whether a keyword starts with this byte (in either case): a quick test before the table.
bool MayStartKeyword(char c) {
  static const std::array<bool, 256> kStarts = [] {
    std::array<bool, 256> starts{};
    for (const Keyword& keyword : kKeywords) {
      char first = keyword.word[0];
      starts[static_cast<unsigned char>(first)] = true;
      starts[static_cast<unsigned char>(first - 'a' + 'A')] = true;
    }
    return starts;
  }();
  return kStarts[static_cast<unsigned char>(c)];
}

// Every value found is skipped whole, and a keyword without a value costs a bounded look
// ahead (blanks are skipped only once, as the next word starts after them).
void FindKeywordValues(std::string_view text, Spans& out) {
  std::string_view fieldQuote;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 0 || IsSpace(text[i - 1])) fieldQuote = QuoteAt(text, i);
    if (!MayStartKeyword(text[i]) || (i > 0 && IsAlnum(text[i - 1]))) continue;
    for (const Keyword& keyword : kKeywords) {
      size_t end = i + keyword.word.size();
      if (!StartsWithLower(text, i, keyword.word) || LetterOrDigitAt(text, end)) continue;
      size_t resume = TakeValue(text, i, end, keyword, fieldQuote, out);
      if (resume != npos) i = resume - 1;
      break;
    }
  }
}

// Rule 4.
constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPemDashes = "-----";
constexpr size_t kMaxPemLabel = 64;

// The label of a marker line that starts at text[at], or empty: capital letters, digits and
// spaces, then five dashes.
std::string_view PemLabel(std::string_view text, size_t at) {
  size_t i = at;
  while (i < text.size() && i - at <= kMaxPemLabel && (IsDigit(text[i]) || (text[i] >= 'A' && text[i] <= 'Z') ||
                                                       text[i] == ' ')) {
    ++i;
  }
  if (i - at > kMaxPemLabel || !text.substr(i).starts_with(kPemDashes)) return {};
  return text.substr(at, i - at);
}

size_t SkipLineBreak(std::string_view text, size_t at) {
  if (text.substr(at).starts_with("\r\n")) return at + 2;
  if (text.substr(at).starts_with("\n")) return at + 1;
  return at;
}

size_t BeforeLineBreak(std::string_view text, size_t begin, size_t at) {
  if (at >= begin + 2 && text.substr(at - 2, 2) == "\r\n") return at - 2;
  if (at >= begin + 1 && text[at - 1] == '\n') return at - 1;
  return at;
}

void FindPemPrivateKeys(std::string_view text, Spans& out) {
  size_t p = text.find(kPemBegin);
  while (p != npos) {
    std::string_view label = PemLabel(text, p + kPemBegin.size());
    if (!label.ends_with("PRIVATE KEY")) {
      p = text.find(kPemBegin, p + 1);
      continue;
    }
    size_t bodyBegin = SkipLineBreak(text, p + kPemBegin.size() + label.size() + kPemDashes.size());
    std::string endMarker = "-----END " + std::string(label) + "-----";
    size_t endAt = text.find(endMarker, bodyBegin);
    if (endAt == npos) {
      Add(out, bodyBegin, text.size());
      return;
    }
    Add(out, bodyBegin, BeforeLineBreak(text, bodyBegin, endAt));
    p = text.find(kPemBegin, endAt + endMarker.size());
  }
}

// Rule 5.
constexpr std::string_view kAccessKeyPrefix = "AKIA";
constexpr size_t kAccessKeyIdSize = 20;

void FindAccessKeyIds(std::string_view text, Spans& out) {
  for (size_t p = text.find(kAccessKeyPrefix); p != npos; p = text.find(kAccessKeyPrefix, p + 1)) {
    if (text.size() - p < kAccessKeyIdSize) return;
    size_t end = p + kAccessKeyIdSize;
    bool shaped = std::all_of(text.begin() + p + kAccessKeyPrefix.size(), text.begin() + end,
                              [](char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z'); });
    if (!shaped || !WholeWord(text, p, end)) continue;
    Add(out, p, end);
    p = end - 1;
  }
}

// Rule 6.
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
  std::inplace_merge(spans.begin(), spans.begin() + runBegin, spans.end(),
                     [](const SecretSpan& a, const SecretSpan& b) { return a.begin < b.begin; });
}

}  // namespace

std::vector<SecretSpan> FindSecrets(std::string_view text, std::span<const std::string> knownSecrets) {
  using Rule = void (*)(std::string_view, Spans&);
  static constexpr Rule kRules[] = {FindUrlPasswords, FindKeywordValues, FindPemPrivateKeys, FindAccessKeyIds};
  Spans found;
  for (Rule rule : kRules) {
    size_t before = found.size();
    rule(text, found);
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
    if (kept > 0 && s.begin <= found[kept - 1].end) found[kept - 1].end = std::max(found[kept - 1].end, s.end);
    else found[kept++] = s;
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

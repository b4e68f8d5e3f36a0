// What the rules of the credential filter share: the spans they find and the byte classes
// they read text by. Internal to the filter.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sentry/scrub.h"

namespace sentry::scrub {

using Spans = std::vector<SecretSpan>;
inline constexpr size_t npos = std::string_view::npos;

inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
inline bool IsQuote(char c) { return c == '"' || c == '\''; }
inline char Lower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool LetterOrDigitAt(std::string_view text, size_t i) { return i < text.size() && IsAlnum(text[i]); }

// No letter or digit stands right before begin or at end.
inline bool WholeWord(std::string_view text, size_t begin, size_t end) {
  return (begin == 0 || !IsAlnum(text[begin - 1])) && !LetterOrDigitAt(text, end);
}

inline void Add(Spans& out, size_t begin, size_t end) {
  if (begin < end) out.push_back({begin, end});
}

// Where the line that holds from ends: at its '\n' or '\r', found by memchr as lines are long.
inline size_t LineEnd(std::string_view text, size_t from) {
  if (from >= text.size()) return text.size();
  const std::string_view rest = text.substr(from);
  size_t end = rest.find('\n');
  if (end == npos) end = rest.size();
  size_t carriage = rest.substr(0, end).find('\r');
  return from + (carriage == npos ? end : carriage);
}

inline size_t SkipBlanks(std::string_view text, size_t from) {
  while (from < text.size() && IsBlank(text[from])) ++from;
  return from;
}

inline size_t LineBegin(std::string_view text, size_t at) {
  while (at > 0 && !IsLineEnd(text[at - 1])) --at;
  return at;
}

// The blanks that indent the line that holds at.
inline size_t IndentOf(std::string_view text, size_t at) {
  size_t begin = LineBegin(text, at);
  return SkipBlanks(text, begin) - begin;
}

// After a line break at text[at] (\n, \r\n or \r), where the next line begins.
inline size_t NextLineBegin(std::string_view text, size_t at) {
  if (at < text.size() && text[at] == '\r') ++at;
  if (at < text.size() && text[at] == '\n') ++at;
  return at;
}

// What a value says of itself (scrub_values.cpp): that there is no secret (null, missing, no
// letter or digit, a reference such as $DB_PASSWORD or ${X}); that it is code reading one
// (getpass.getpass(), os.environ["TOKEN"], process.env.TOKEN); that the value [begin, end) of
// text and the word after it are prose (passwd: all tokens updated).
bool SaysNoSecret(std::string_view value);
bool IsCode(std::string_view value);
bool IsProse(std::string_view text, size_t valueBegin, size_t valueEnd);

// The rules, each one forward scan that appends the spans it finds in order.
void FindUrlPasswords(std::string_view text, Spans& out);
void FindNamedValues(std::string_view text, Spans& out);
void FindOptionValues(std::string_view text, Spans& out);
void FindPrivateKeyBlocks(std::string_view text, Spans& out);
void FindEncodedPrivateKeys(std::string_view text, Spans& out);
void FindAccessKeys(std::string_view text, Spans& out);
void FindVendorTokens(std::string_view text, Spans& out);
void FindWebTokens(std::string_view text, Spans& out);
void FindBotTokens(std::string_view text, Spans& out);
void FindSecretPaths(std::string_view text, Spans& out);
void FindBearerCredentials(std::string_view text, Spans& out);
void FindPositionalPasswords(std::string_view text, Spans& out);
void FindLineSecrets(std::string_view text, Spans& out);
// These two read the text that an encoding hides with all the rules, the known secrets too.
void FindEncodedText(std::string_view text, std::span<const std::string> knownSecrets, Spans& out);
void FindWideText(std::string_view text, std::span<const std::string> knownSecrets, Spans& out);

}  // namespace sentry::scrub

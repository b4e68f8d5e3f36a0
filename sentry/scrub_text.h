// What the rules of the credential filter share: the spans they find and the byte classes
// they read text by. Internal to the filter.
#pragma once

#include <cstddef>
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

inline size_t LineEnd(std::string_view text, size_t from) {
  while (from < text.size() && !IsLineEnd(text[from])) ++from;
  return from;
}

inline size_t SkipBlanks(std::string_view text, size_t from) {
  while (from < text.size() && IsBlank(text[from])) ++from;
  return from;
}

// The rules, each one forward scan that appends the spans it finds in order.
void FindUrlPasswords(std::string_view text, Spans& out);
void FindNamedValues(std::string_view text, Spans& out);
void FindOptionValues(std::string_view text, Spans& out);
void FindPrivateKeyBlocks(std::string_view text, Spans& out);
void FindEncodedPrivateKeys(std::string_view text, Spans& out);
void FindAccessKeys(std::string_view text, Spans& out);
void FindVendorTokens(std::string_view text, Spans& out);
void FindWebTokens(std::string_view text, Spans& out);

}  // namespace sentry::scrub

// Rules 13 and 14 of scrub.cpp: text hidden by an encoding, read as the text it is. A base64
// run that decodes to printable text holding a credential (or being one, user:password) is
// filtered whole; a UTF-16 run is read as its ASCII characters and filtered where they are.
#include <array>
#include <span>
#include <string>

#include "sentry/scrub_text.h"

namespace sentry::scrub {
namespace {

// Standard and URL-safe base64 alike; -1 for any other byte.
constexpr std::array<signed char, 256> kBase64Values = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < 62; ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  values['+'] = values['-'] = 62;
  values['/'] = values['_'] = 63;
  return values;
}();

int Base64Value(char c) { return kBase64Values[static_cast<unsigned char>(c)]; }

// Shorter runs cannot hold user:password; "dXNlcjpwYXNz" is 12.
constexpr size_t kMinEncodedRun = 12;
// How wide a line of wrapped base64 is at least (PEM 64, MIME 76).
constexpr size_t kMinWrapWidth = 60;

bool IsPrintable(unsigned char c) { return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r'; }

// The end of the base64 run at text[begin], across the line breaks of a wrapping: a line that
// is wide enough and ends in the run goes on with the next line if that holds base64 alone.
size_t RunEnd(std::string_view text, size_t begin) {
  size_t end = begin;
  while (true) {
    while (end < text.size() && Base64Value(text[end]) >= 0) ++end;
    if (end >= text.size() || !IsLineEnd(text[end]) || end - LineBegin(text, end) < kMinWrapWidth) break;
    size_t next = NextLineBegin(text, end);
    size_t lineEnd = next;
    while (lineEnd < text.size() && Base64Value(text[lineEnd]) >= 0) ++lineEnd;
    size_t padded = lineEnd;
    while (padded < text.size() && padded - lineEnd < 2 && text[padded] == '=') ++padded;
    if (lineEnd == next || (padded < text.size() && !IsLineEnd(text[padded]))) break;
    end = lineEnd;
    if (padded > lineEnd) break;
  }
  return end;
}

// The text that the run [begin, end) decodes to, or nothing when a byte of it is not printable.
bool DecodePrintable(std::string_view run, std::string& decoded) {
  decoded.clear();
  unsigned bits = 0;
  int count = 0;
  for (char c : run) {
    int value = Base64Value(c);
    if (value < 0) continue;  // the line breaks of a wrapping
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      auto byte = static_cast<unsigned char>((bits >> count) & 0xff);
      if (!IsPrintable(byte)) return false;
      decoded += static_cast<char>(byte);
    }
  }
  return true;
}

// user:password as HTTP's Basic scheme encodes it: no white space, one ':' between two parts.
bool IsUserColonPassword(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == npos || colon == 0 || colon + 1 == text.size() || text.find(':', colon + 1) != npos) return false;
  for (char c : text) {
    if (IsSpace(c)) return false;
  }
  for (char c : text.substr(0, colon)) {
    if (!IsAlnum(c) && c != '.' && c != '_' && c != '-' && c != '@' && c != '+') return false;
  }
  return true;
}

}  // namespace

void FindEncodedText(std::string_view text, std::span<const std::string> knownSecrets, Spans& out) {
  std::string decoded;
  // Each run is skipped whole, so i is always at the start of one or outside of any.
  for (size_t i = 0; i < text.size();) {
    if (Base64Value(text[i]) < 0) {
      ++i;
      continue;
    }
    size_t end = RunEnd(text, i);
    size_t padded = end;
    while (padded < text.size() && padded - end < 2 && text[padded] == '=') ++padded;
    // A part of a dotted token (a JSON Web Token's claims) is rule 8's, found whole.
    const bool dotted = (padded + 1 < text.size() && text[padded] == '.' && Base64Value(text[padded + 1]) >= 0) ||
                        (i >= 2 && text[i - 1] == '.' && Base64Value(text[i - 2]) >= 0);
    if (end - i >= kMinEncodedRun && !dotted && DecodePrintable(text.substr(i, end - i), decoded) &&
        (IsUserColonPassword(decoded) || !FindSecrets(decoded, knownSecrets).empty())) {
      Add(out, i, padded);
    }
    i = padded;
  }
}

namespace {

bool IsAsciiUnit(char c) { return IsPrintable(static_cast<unsigned char>(c)) && c != '\0'; }

// Shorter runs of UTF-16 hold no name and value.
constexpr size_t kMinWideRun = 8;

}  // namespace

void FindWideText(std::string_view text, std::span<const std::string> knownSecrets, Spans& out) {
  std::string narrow;
  for (size_t zero = text.find('\0'); zero != npos; zero = text.find('\0', zero + 1)) {
    // Little-endian: the character, then its zero; big-endian: the zero first.
    const bool little = zero > 0 && IsAsciiUnit(text[zero - 1]);
    const size_t begin = little ? zero - 1 : zero;
    const size_t character = little ? 0 : 1, nul = little ? 1 : 0;
    size_t end = begin;
    narrow.clear();
    while (end + 1 < text.size() && IsAsciiUnit(text[end + character]) && text[end + nul] == '\0') {
      narrow += text[end + character];
      end += 2;
    }
    if (narrow.size() < kMinWideRun) continue;
    for (const SecretSpan& s : FindSecrets(narrow, knownSecrets)) Add(out, begin + 2 * s.begin, begin + 2 * s.end);
    zero = end - 1;
  }
}

}  // namespace sentry::scrub

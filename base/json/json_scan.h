// The JSON reader's own scans of numbers and of strings read in place, which take the place of
// rapidjson's (see json_read.cpp): a number is found without being converted, and a string is
// decoded over itself sixteen bytes at a time. They report the faults rapidjson reports, at
// the same offsets.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"

namespace base::json_scan {

// How far past the NUL after an in-place text the scans may load: the text's buffer holds
// that many bytes more.
inline constexpr size_t kPadding = 16;

// The character at p of what the stream reads: a NUL at its end.
template <class Stream>
char CharAt(const Stream& is, const char* p) {
  if constexpr (std::is_same_v<Stream, rapidjson::MemoryStream>) return p == is.end_ ? '\0' : *p;
  return *p;
}

// Whether eight bytes may be loaded at p: an in-place text is followed by its NUL and
// kPadding bytes, which the loads stop at or before.
template <class Stream>
bool EightBytesAt(const Stream& is, const char* p) {
  if constexpr (std::is_same_v<Stream, rapidjson::MemoryStream>) return is.end_ - p >= 8;
  return true;
}

inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// The end of the run of digits at p, eight bytes at a time: full-precision doubles have
// seventeen.
template <class Stream>
const char* SkipDigits(const Stream& is, const char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; EightBytesAt(is, p); p += 8) {
      uint64_t bytes;
      std::memcpy(&bytes, p, 8);
      // The top bit of each byte that is no digit: below '0' the subtraction wraps it, above
      // '9' the addition carries into it. Borrows and carries move only to later bytes, so
      // the flag of the first byte that is no digit is exact.
      const uint64_t not_digit = ((bytes - 0x3030303030303030) | (bytes + 0x4646464646464646)) & 0x8080808080808080;
      if (not_digit != 0) return p + std::countr_zero(not_digit) / 8;
    }
  }
  while (IsDigit(CharAt(is, p))) ++p;
  return p;
}

struct NumberScan {
  const char* end;                  // of the number, or the character that stops it
  rapidjson::ParseErrorCode fault;  // kParseErrorNone for a number
};

// Reads the JSON number at p: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
template <class Stream>
NumberScan ScanJsonNumber(const Stream& is, const char* p) {
  if (CharAt(is, p) == '-') ++p;
  if (CharAt(is, p) == '0') {
    ++p;
  } else if (IsDigit(CharAt(is, p))) {
    p = SkipDigits(is, p);
  } else {
    return {p, rapidjson::kParseErrorValueInvalid};
  }
  if (CharAt(is, p) == '.') {
    ++p;
    if (!IsDigit(CharAt(is, p))) return {p, rapidjson::kParseErrorNumberMissFraction};
    p = SkipDigits(is, p);
  }
  if ((CharAt(is, p) | 0x20) == 'e') {
    ++p;
    if (CharAt(is, p) == '+' || CharAt(is, p) == '-') ++p;
    if (!IsDigit(CharAt(is, p))) return {p, rapidjson::kParseErrorNumberMissExponent};
    p = SkipDigits(is, p);
  }
  return {p, rapidjson::kParseErrorNone};
}

// Hands the number at the stream's position to the handler as its text, where it stands, or
// sets the reader's result to the fault, at the offset where its own scan reports it.
template <class Stream, class Handler>
void ScanNumber(Stream& is, Handler& handler, rapidjson::ParseResult& result) {
  const size_t start = is.Tell();
  const char* const text = is.src_;
  const NumberScan scan = ScanJsonNumber(is, text);
  is.src_ += scan.end - text;
  if (scan.fault != rapidjson::kParseErrorNone) {
    result.Set(scan.fault, is.Tell());
  } else if (!handler.RawNumber(text, static_cast<rapidjson::SizeType>(scan.end - text), false)) {
    result.Set(rapidjson::kParseErrorTermination, start);
  }
}

// Copies n bytes from p to out, which lies at or before p: all are loaded before any is
// stored, so bytes of p after the n are never overwritten. n is below 16.
inline void CopyShort(char* out, const char* p, size_t n) {
  if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = p[i];
  }
}

// Moves p past the run of plain string bytes at it, up to a quote, a backslash or a control
// character, and copies the run to out, which lies at or before p. p is followed by its
// text's NUL and padding.
inline void CopyPlainRun(char*& p, char*& out) {
#if defined(__SSE2__)
  for (;;) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
    if (stops != 0) {
      const auto n = static_cast<size_t>(std::countr_zero(stops));
      if (out != p) CopyShort(out, p, n);
      p += n;
      out += n;
      return;
    }
    // All sixteen are the run's, so storing them overwrites nothing still to be read.
    if (out != p) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    p += 16;
    out += 16;
  }
#else
  while (*p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) *out++ = *p++;
#endif
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hexadecimal digits at p, or -1. The text's NUL stops them.
inline int Hex4(const char* p) {
  int unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = HexValue(p[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// What a backslash and the byte after it stand for, or 0 when they are no escape of one byte.
inline char SimpleEscape(char after_backslash) {
  switch (after_backslash) {
    case '"':
    case '\\':
    case '/':
      return after_backslash;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

struct EscapeScan {
  char* end;                        // of the escape
  char* out;                        // the end of what it decoded to
  rapidjson::ParseErrorCode fault;  // kParseErrorNone for an escape
};

// Decodes the escape at p (a backslash) that is no escape of one byte to out, which lies at
// or before p.
inline EscapeScan DecodeUnicodeEscape(char* p, char* out) {
  constexpr auto kNone = rapidjson::kParseErrorNone;
  if (p[1] != 'u') return {p, out, rapidjson::kParseErrorStringEscapeInvalid};
  const int unit = Hex4(p + 2);
  if (unit < 0) return {p, out, rapidjson::kParseErrorStringUnicodeEscapeInvalidHex};
  if (unit < 0xD800 || unit > 0xDFFF) return {p + 6, PutRune(out, static_cast<char32_t>(unit)), kNone};
  // A UTF-16 surrogate is a rune with the other half of its pair, a high one first; alone
  // it is read as U+FFFD, as other readers do, and what follows it is read on its own.
  if (unit <= 0xDBFF && p[6] == '\\' && p[7] == 'u') {
    const int low = Hex4(p + 8);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      const auto rune = static_cast<char32_t>(((unit - 0xD800) << 10 | (low - 0xDC00)) + 0x10000);
      return {p + 12, PutRune(out, rune), kNone};
    }
  }
  return {p + 6, PutRune(out, 0xFFFD), kNone};
}

// Reads the string at the stream's position (its opening quote) in place: its decoded bytes
// are written over its text from its first byte on, and handed to the handler as a member
// name or a string value. A decoded string is never longer than its text, so what is written
// stays behind what is still to be read.
template <class Handler>
void ScanStringInPlace(rapidjson::InsituStringStream& is, Handler& handler, bool is_key,
                       rapidjson::ParseResult& result) {
  char* const head = is.src_ + 1;
  char* p = head;
  char* out = head;
  for (;;) {
    CopyPlainRun(p, out);
    if (*p == '"') break;
    if (*p != '\\') {
      // A control character: the NUL after the text, or one that a string may not hold.
      is.src_ = p;
      return result.Set(
          *p == '\0' ? rapidjson::kParseErrorStringMissQuotationMark : rapidjson::kParseErrorStringEscapeInvalid,
          is.Tell());
    }
    if (const char c = SimpleEscape(p[1]); c != 0) {
      *out++ = c;
      p += 2;
      continue;
    }
    const EscapeScan escape = DecodeUnicodeEscape(p, out);
    if (escape.fault != rapidjson::kParseErrorNone) {
      is.src_ = p;
      return result.Set(escape.fault, is.Tell());
    }
    p = escape.end;
    out = escape.out;
  }
  *out = '\0';
  is.src_ = p + 1;
  const auto length = static_cast<rapidjson::SizeType>(out - head);
  if (!(is_key ? handler.Key(head, length, false) : handler.String(head, length, false))) {
    result.Set(rapidjson::kParseErrorTermination, is.Tell());
  }
}

}  // namespace base::json_scan

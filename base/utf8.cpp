/*
 * Decodes UTF-8 one rune at a time and encodes it back. IsBlank and ToValidUtf8 step through text
 * by the size DecodeRune reports, one byte for anything invalid, so a bad byte never swallows the
 * valid bytes after it; the classifiers answer by fixed code point ranges.
 */
#include "base/utf8.h"

#include <string>

namespace base {

// Precondition: text is not empty, as s[0] is read unchecked.
DecodedRune DecodeRune(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  DecodedRune r;
  unsigned char c = s[0];
  if (c < 0x80) return {c, 1, true};
  size_t need;
  char32_t min;
  // C0 and C1 could only start overlong forms and F5 to FF only values above U+10FFFF, so they
  // fail here as lone bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2, min = 0x80, r.rune = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3, min = 0x800, r.rune = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4, min = 0x10000, r.rune = c & 0x07;
  } else {
    return r;
  }
  // A cut-short sequence counts as one invalid byte; the bytes after it are judged on their own.
  if (n < need) return r;
  for (size_t i = 1; i < need; ++i) {
    if ((s[i] & 0xC0) != 0x80) return r;
    r.rune = (r.rune << 6) | (s[i] & 0x3F);
  }
  // E0 80 AF decodes to 0x2F, under min 0x800, so it is an overlong slash; ED A0 80 gives 0xD800,
  // a surrogate.
  if (r.rune < min || r.rune > 0x10FFFF || (r.rune >= 0xD800 && r.rune <= 0xDFFF)) {
    return DecodedRune{};
  }
  r.size = need;
  r.valid = true;
  return r;
}

bool IsPrintableRune(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;      // C1 controls and the no-break space
  if (r == 0xAD) return false;                   // soft hyphen
  if (r >= 0x2000 && r <= 0x200F) return false;  // spaces and directional marks
  if (r >= 0x2028 && r <= 0x202F) return false;  // separators and embedding controls
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  // Catches the last two code points of each plane: 0x1FFFF & 0xFFFE is 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;      // non-characters
  return true;
}

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool IsBlank(std::string_view text) {
  while (!text.empty()) {
    DecodedRune r = DecodeRune(text);
    if (!r.valid || !IsSpaceRune(r.rune)) return false;
    text.remove_prefix(r.size);
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // Each bad byte becomes one U+FFFD: the bytes E2 80 followed by b give two of them, then b.
    DecodedRune r = DecodeRune(text);
    if (r.valid) {
      out.append(text.substr(0, r.size));
    } else {
      AppendRune(out, 0xFFFD);
    }
    text.remove_prefix(r.size);
  }
  return out;
}

// Picks the length by magnitude without checking validity: 0xE9 becomes 0xC0|3 = C3, then
// 0x80|0x29 = A9.
char* PutRune(char* out, char32_t r) {
  if (r < 0x80) {
    *out++ = static_cast<char>(r);
  } else if (r < 0x800) {
    *out++ = static_cast<char>(0xC0 | (r >> 6));
    *out++ = static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (r >> 12));
    *out++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (r & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (r >> 18));
    *out++ = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (r & 0x3F));
  }
  return out;
}

void AppendRune(std::string& out, char32_t r) {
  char buf[4];
  out.append(buf, PutRune(buf, r));
}

}  // namespace base

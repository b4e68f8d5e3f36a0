// UTF-8 decoding as the writers of JSON and quoted text need it: one rune at a time, with
// invalid bytes reported so that they can be replaced or escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

struct DecodedRune {
  char32_t rune = 0;
  size_t size = 1;     // bytes used; 1 for an invalid byte
  bool valid = false;  // false for a byte that starts no well-formed sequence
};

// Decodes the rune at the start of text (which must not be empty). Overlong forms,
// surrogates and values above U+10FFFF are invalid.
DecodedRune DecodeRune(std::string_view text);

// Whether the rune is shown as itself in quoted text: letters, marks, numbers, punctuation,
// symbols and the ASCII space; not controls, format characters or separators.
bool IsPrintableRune(char32_t rune);

// Unicode white space: tab, line feed, vertical tab, form feed, carriage return, space,
// U+0085, U+00A0 and the space separators (U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
bool IsSpaceRune(char32_t rune);

// Whether text is empty or holds only white space; bytes that are not UTF-8 are not space.
bool IsBlank(std::string_view text);

// The text with every byte that starts no valid sequence replaced by U+FFFD.
std::string ToValidUtf8(std::string_view text);

// Writes the UTF-8 encoding of a valid rune at out (room for 4 bytes) and returns its end.
char* PutRune(char* out, char32_t rune);
// Appends the UTF-8 encoding of a valid rune, as PutRune writes it.
void AppendRune(std::string& out, char32_t rune);

}  // namespace base

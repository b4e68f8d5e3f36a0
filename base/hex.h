// Lower-case hexadecimal digits: the one table of them, and the ways the code writes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Writes the lowest `digits` hex digits of value at out, the most significant first, and
// returns their end: PutHex(p, 0xe9, 4) writes "00e9".
constexpr char* PutHex(char* out, uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) *out++ = kHexDigits[(value >> shift) & 0xF];
  return out;
}

// Appends the lowest `digits` (at most 8) hex digits of value, as PutHex writes them.
inline void AppendHex(std::string& out, uint32_t value, int digits) {
  char buf[8];
  out.append(buf, PutHex(buf, value, digits));
}

// Two digits for every byte, in order: "\x01\xab" is "01ab".
inline std::string HexBytes(std::string_view bytes) {
  std::string out(2 * bytes.size(), '\0');
  char* p = out.data();
  for (char b : bytes) p = PutHex(p, static_cast<unsigned char>(b), 2);
  return out;
}

}  // namespace base

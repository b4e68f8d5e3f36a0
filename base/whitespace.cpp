#include "base/whitespace.h"

#include "base/utf8.h"

namespace base {
namespace {

bool IsAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The size of the white-space rune at the start of text, or 0 when it starts with none.
// ASCII, nearly all text these see, is told apart without decoding.
size_t SpaceAt(std::string_view text) {
  if (IsAscii(text[0])) return IsSpaceRune(static_cast<char32_t>(text[0])) ? 1 : 0;
  DecodedRune r = DecodeRune(text);
  return r.valid && IsSpaceRune(r.rune) ? r.size : 0;
}

size_t RuneSizeAt(std::string_view text) { return IsAscii(text[0]) ? 1 : DecodeRune(text).size; }

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t n = SpaceAt(text.substr(begin));
    if (n == 0) break;
    begin += n;
  }
  // Runes cannot be decoded backwards reliably, so walk forward remembering where the last
  // non-space rune ended.
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    size_t n = SpaceAt(text.substr(i));
    if (n == 0) {
      i += RuneSizeAt(text.substr(i));
      end = i;
    } else {
      i += n;
    }
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t field_start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    size_t n = SpaceAt(text.substr(i));
    if (n == 0) {
      if (field_start == std::string_view::npos) field_start = i;
      i += RuneSizeAt(text.substr(i));
    } else {
      if (field_start != std::string_view::npos) fields.push_back(text.substr(field_start, i - field_start));
      field_start = std::string_view::npos;
      i += n;
    }
  }
  if (field_start != std::string_view::npos) fields.push_back(text.substr(field_start));
  return fields;
}

}  // namespace base

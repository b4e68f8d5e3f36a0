// White-space handling of text fields, with the Unicode notion of white space (IsSpaceRune);
// bytes that are not UTF-8 are never space.
#pragma once

#include <string_view>
#include <vector>

namespace base {

// The text without its leading and trailing white space.
std::string_view TrimSpace(std::string_view text);

// The text split at runs of white space; no field is empty, and blank text gives none.
std::vector<std::string_view> Fields(std::string_view text);

}  // namespace base

// Plain YAML scalars read by the YAML 1.1 rules, which the suite's configuration is written in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace agent {

// y, yes, true, on and n, no, false, off, each in lower case, capitalised or upper case.
std::optional<bool> ParseYaml11Bool(std::string_view text);

// Decimal, 0x hexadecimal, 0b binary, leading-0 octal and base 60 (1:30), with an optional
// sign and "_" between digits; nothing when the text is none of them or overflows int64.
std::optional<int64_t> ParseYaml11Int(std::string_view text);

// ~, null, Null, NULL and the empty text.
bool IsYaml11Null(std::string_view text);

}  // namespace agent

// Plain YAML scalars read by the YAML 1.1 rules, which the suite's configuration is written in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace agent {

// y, yes, true, on and n, no, false, off, each in lower case, capitalised or upper case.
std::optional<bool> ParseYaml11Bool(std::string_view text);

// Decimal, 0x hexadecimal, 0b binary, leading-0 (or 0o) octal and base 60 (1:30), with an
// optional sign and "_" among the digits (0x_10, 1_000); nothing when the text is none of
// them or overflows int64.
std::optional<int64_t> ParseYaml11Int(std::string_view text);

// A float (1.5, -2., .5, 1.0e+3, with "_" among the digits) whose value is a whole number
// within int64, as that number; nothing for any other text, a fraction, .inf or .nan.
std::optional<int64_t> WholeYaml11Float(std::string_view text);

// ~, null, Null, NULL and the empty text.
bool IsYaml11Null(std::string_view text);

}  // namespace agent

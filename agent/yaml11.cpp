/*
 * Reads plain YAML 1.1 scalars as booleans, nulls and int64 values. ParseYaml11Int strips the
 * sign, picks the base from a prefix, a colon or a leading 0, and leaves the digits to
 * ParseMagnitude, which bounds the magnitude by 2^63 so that INT64_MIN stays reachable;
 * ParseSexagesimal feeds each colon-separated part through the same routine. WholeYaml11Float
 * checks the float grammar by hand, drops the underscores for strtod and keeps only a whole result
 * within int64.
 */
#include "agent/yaml11.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

namespace agent {

// Only the exact spellings listed match, so yEs or 1 gives nothing.
std::optional<bool> ParseYaml11Bool(std::string_view text) {
  static constexpr std::array<std::string_view, 11> kTrue = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                                             "True", "TRUE", "on",  "On",  "ON"};
  static constexpr std::array<std::string_view, 11> kFalse = {"n",     "N",     "no",  "No",  "NO", "false",
                                                              "False", "FALSE", "off", "Off", "OFF"};
  for (std::string_view word : kTrue) {
    if (word == text) return true;
  }
  for (std::string_view word : kFalse) {
    if (word == text) return false;
  }
  return std::nullopt;
}

bool IsYaml11Null(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 exceeds every base, so ParseMagnitude rejects any character that is no digit.
  return 99;
}

// The magnitude of digits in base, "_" allowed among them; nothing without a digit or on
// overflow past 2^63.
std::optional<uint64_t> ParseMagnitude(std::string_view digits, int base) {
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  const auto radix = static_cast<uint64_t>(base);
  uint64_t value = 0;
  bool any = false;
  for (char c : digits) {
    if (c == '_') continue;
    int digit = DigitValue(c);
    if (digit >= base) return std::nullopt;
    const auto d = static_cast<uint64_t>(digit);
    // Tests value*radix + d <= 2^63 before computing it: in base 10, 922337203685477580 takes a
    // last digit 8 but not 9.
    if (value > (kLimit - d) / radix) return std::nullopt;
    value = value * radix + d;
    any = true;
  }
  // Text with no digit, such as what follows 0x or 0x_, gives nothing.
  if (!any) return std::nullopt;
  return value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 190:20:30 is 190*3600 + 20*60 + 30; every part after the first is 0 to 59.
std::optional<uint64_t> ParseSexagesimal(std::string_view text) {
  size_t colon = text.find(':');
  std::optional<uint64_t> value = ParseMagnitude(text.substr(0, colon), 10);
  // The first part must start with a nonzero digit, refusing 01:30 and 0:30.
  if (!value || !IsDigit(text.front()) || text.front() == '0') return std::nullopt;
  while (colon != std::string_view::npos) {
    text.remove_prefix(colon + 1);
    colon = text.find(':');
    std::string_view part = text.substr(0, colon);
    // Later parts have one or two digits: 1:5 is 65, while 1:060 is refused.
    if (part.empty() || part.size() > 2) return std::nullopt;
    std::optional<uint64_t> sixty = ParseMagnitude(part, 10);
    if (!sixty || *sixty > 59 || *value > ((uint64_t{1} << 63) - *sixty) / 60) return std::nullopt;
    *value = *value * 60 + *sixty;
  }
  return value;
}

}  // namespace

std::optional<int64_t> ParseYaml11Int(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::optional<uint64_t> magnitude;
  if (text.starts_with("0x")) {
    magnitude = ParseMagnitude(text.substr(2), 16);
  } else if (text.starts_with("0b")) {
    magnitude = ParseMagnitude(text.substr(2), 2);
  } else if (text.starts_with("0o")) {
    magnitude = ParseMagnitude(text.substr(2), 8);
  } else if (text.find(':') != std::string_view::npos) {
    magnitude = ParseSexagesimal(text);
  } else if (text.size() > 1 && text.front() == '0') {
    magnitude = ParseMagnitude(text.substr(1), 8);
  } else if (IsDigit(text.front())) {
    magnitude = ParseMagnitude(text, 10);
  }
  if (!magnitude) return std::nullopt;
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  if (negative) {
    // Negating 2^63 as int64 would overflow, so that magnitude maps straight to INT64_MIN.
    return *magnitude == kMinMagnitude ? INT64_MIN : -static_cast<int64_t>(*magnitude);
  }
  if (*magnitude >= kMinMagnitude) return std::nullopt;
  return static_cast<int64_t>(*magnitude);
}

std::optional<int64_t> WholeYaml11Float(std::string_view text) {
  // [-+]? ( [0-9][0-9_]* \. [0-9_]* | \. [0-9][0-9_]* ) ( [eE] [-+] [0-9]+ )?
  std::string digits;  // the text without "_", for strtod
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) digits += text[i++];
  auto take_digits = [&] {
    size_t start = i;
    while (i < text.size() && (IsDigit(text[i]) || text[i] == '_')) {
      if (text[i] != '_') digits += text[i];
      ++i;
    }
    return i - start;
  };
  bool leading_digit = i < text.size() && IsDigit(text[i]);
  take_digits();
  if (i >= text.size() || text[i] != '.') return std::nullopt;
  digits += text[i++];
  bool trailing_digit = i < text.size() && IsDigit(text[i]);
  take_digits();
  // A digit is needed on at least one side of the point: . alone fails, while -2. and .0 pass.
  if (!leading_digit && !trailing_digit) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    digits += text[i++];
    // The exponent needs a sign: 1.0e3 fails, while 1.0e+3 is 1000.
    if (i >= text.size() || (text[i] != '-' && text[i] != '+')) return std::nullopt;
    digits += text[i++];
    size_t start = i;
    while (i < text.size() && IsDigit(text[i])) digits += text[i++];
    if (i == start) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value = std::strtod(digits.c_str(), nullptr);
  // 2^63 is the first double beyond int64; every double below it in size converts exactly.
  constexpr double kLimit = 9223372036854775808.0;
  // The negated range test also refuses NaN; 1.5 fails because it differs from its truncation.
  if (!(value >= -kLimit && value < kLimit) || value != std::trunc(value)) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace agent

#include "agent/yaml11.h"

#include <array>
#include <string>

namespace agent {

std::optional<bool> ParseYaml11Bool(std::string_view text) {
  static constexpr std::array<std::string_view, 11> kTrue = {"y", "Y", "yes", "Yes", "YES", "true",
                                                              "True", "TRUE", "on", "On", "ON"};
  static constexpr std::array<std::string_view, 11> kFalse = {"n", "N", "no", "No", "NO", "false",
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
  return 99;
}

// The magnitude of digits in base, "_" allowed between them; nothing on overflow past 2^63.
std::optional<uint64_t> ParseMagnitude(std::string_view digits, int base) {
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (digits.empty() || digits.front() == '_') return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c == '_') continue;
    int d = DigitValue(c);
    if (d >= base) return std::nullopt;
    if (value > (kLimit - d) / base) return std::nullopt;
    value = value * base + d;
  }
  return value;
}

// 190:20:30 is 190*3600 + 20*60 + 30; every part after the first is 0 to 59.
std::optional<uint64_t> ParseSexagesimal(std::string_view text) {
  size_t colon = text.find(':');
  std::optional<uint64_t> value = ParseMagnitude(text.substr(0, colon), 10);
  if (!value || text.front() == '0') return std::nullopt;
  while (colon != std::string_view::npos) {
    text.remove_prefix(colon + 1);
    colon = text.find(':');
    std::string_view part = text.substr(0, colon);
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
  } else if (text.find(':') != std::string_view::npos) {
    magnitude = ParseSexagesimal(text);
  } else if (text.size() > 1 && text.front() == '0') {
    magnitude = ParseMagnitude(text.substr(1), 8);
  } else {
    magnitude = ParseMagnitude(text, 10);
  }
  if (!magnitude) return std::nullopt;
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  if (negative) {
    return *magnitude == kMinMagnitude ? INT64_MIN : -static_cast<int64_t>(*magnitude);
  }
  if (*magnitude >= kMinMagnitude) return std::nullopt;
  return static_cast<int64_t>(*magnitude);
}

}  // namespace agent

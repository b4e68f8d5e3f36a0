/*
 * Table tests for the YAML 1.1 scalar readers; std::nullopt marks a text that must be refused.
 */
#include "agent/yaml11.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

TEST(Yaml11Test, Booleans) {
  for (const char* yes : {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}) {
    EXPECT_EQ(ParseYaml11Bool(yes), true) << yes;
  }
  for (const char* no : {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}) {
    EXPECT_EQ(ParseYaml11Bool(no), false) << no;
  }
  for (const char* other : {"", "yEs", "1", "0", "tRUE", "enabled"}) {
    EXPECT_EQ(ParseYaml11Bool(other), std::nullopt) << other;
  }
}

TEST(Yaml11Test, Integers) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  // 190:20:30 is 190*3600 + 20*60 + 30 = 685230; 1:60 fails since a base-60 part stops at 59.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"-17", -17},
      {"+5", 5},
      {"1_000", 1000},
      {"0x1F", 31},
      {"0b101", 5},
      {"0755", 493},
      {"-0x10", -16},
      {"1:30", 90},
      {"190:20:30", 685230},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"0x", std::nullopt},
      {"089", std::nullopt},
      {"1.5", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"_1", std::nullopt},
      {"1:60", std::nullopt},
      {"01:30", std::nullopt},
      {"0:30", std::nullopt},
  };
  // Each failure prints the text of its case.
  for (const Case& c : cases) EXPECT_EQ(ParseYaml11Int(c.text), c.want) << c.text;
}

TEST(Yaml11Test, OtherIntegerNotations) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  // 0_7 is octal 7 because only the leading 0 picks the base; -_1 fails because an underscore
  // follows the sign.
  const Case cases[] = {
      {"0o17", 15},         {"-0o17", -15},        {"0x_10", 16},         {"0b_1_0", 2},         {"0_7", 7},
      {"0o", std::nullopt}, {"0o8", std::nullopt}, {"0x_", std::nullopt}, {"-_1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseYaml11Int(c.text), c.want) << c.text;
}

TEST(Yaml11Test, WholeFloats) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  // 9.3e+18 is whole but beyond int64, 1e3 has no point and 5 is an integer, so all three give
  // nothing.
  const Case cases[] = {
      {"5.0", 5},          {"-2.", -2},           {"1_000.0", 1000},      {"1.0e+3", 1000},
      {".0", 0},           {"1.5", std::nullopt}, {"1e3", std::nullopt},  {"1.0e3", std::nullopt},
      {".", std::nullopt}, {"5", std::nullopt},   {".inf", std::nullopt}, {"9.3e+18", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(WholeYaml11Float(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace agent

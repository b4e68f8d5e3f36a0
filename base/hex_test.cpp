/*
 * Checks that AppendHex keeps existing text, pads with zeros and keeps only the lowest digits, so
 * 0x1234 with two digits gives "34", and that HexBytes handles empty input and NUL and high bytes.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(HexTest, WritesTheLowestDigitsMostSignificantFirst) {
  struct Case {
    uint32_t value;
    int digits;
    std::string want;
  } cases[] = {
      {0x0, 2, "00"}, {0xe9, 4, "00e9"}, {0x1f600, 8, "0001f600"}, {0xabcdef12, 8, "abcdef12"}, {0x1234, 2, "34"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    AppendHex(out, c.value, c.digits);
    EXPECT_EQ(out, "x" + c.want) << c.value;
  }
}

TEST(HexTest, BytesGiveTwoDigitsEach) {
  EXPECT_EQ(HexBytes(""), "");
  EXPECT_EQ(HexBytes(std::string("\x00\x01\xab\xff", 4)), "0001abff");
}

}  // namespace
}  // namespace base

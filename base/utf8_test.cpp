/*
 * Tests decoding of well-formed and malformed sequences, the blank-text check, the replacement of
 * bad bytes and encoding round trips.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Utf8Test, DecodeRejectsMalformedSequences) {
  struct Case {
    std::string_view in;
    bool valid;
    char32_t rune;
    size_t size;
  } cases[] = {
      {"a", true, 'a', 1},
      {"\xc3\xa9", true, 0xE9, 2},
      {"\xe2\x80\xa8", true, 0x2028, 3},
      {"\xf0\x9f\x98\x80", true, 0x1F600, 4},
      {"\xc0\xaf", false, 0, 1},          // overlong "/"
      {"\xed\xa0\x80", false, 0, 1},      // a surrogate
      {"\xf4\x90\x80\x80", false, 0, 1},  // above U+10FFFF
      {"\xe2\x80", false, 0, 1},          // cut short
      {"\x80", false, 0, 1},              // a lone continuation byte
  };
  // Every invalid case must report size 1, so that callers skip exactly one byte.
  for (const auto& c : cases) {
    DecodedRune r = DecodeRune(c.in);
    EXPECT_EQ(r.valid, c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(r.size, c.size) << testing::PrintToString(c.in);
    // The rune is checked only for valid results, since an invalid one promises nothing about it.
    if (c.valid) {
      EXPECT_EQ(r.rune, c.rune);
    }
  }
}

TEST(Utf8Test, BlankText) {
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank(" \n\t\r\v\f"));
  EXPECT_TRUE(IsBlank("\xc2\xa0\xe3\x80\x80\xe2\x80\xa9"));  // no-break space, ideographic space, U+2029
  EXPECT_FALSE(IsBlank("  x "));
  EXPECT_FALSE(IsBlank("\xff"));
  EXPECT_FALSE(IsBlank("\xe2\x80\x8b"));  // a zero-width space is not white space
}

TEST(Utf8Test, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(ToValidUtf8("ok \xc3\xa9"), "ok \xc3\xa9");
  // The literal is split so that b is not read as part of the hex escape \x80; the bad bytes \xff,
  // \xe2 and \x80 each become one U+FFFD.
  EXPECT_EQ(ToValidUtf8("a\xff\xe2\x80"
                        "b"),
            "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
            "b");
}

TEST(Utf8Test, AppendRuneRoundTrips) {
  // One rune of each encoded length, from one to four bytes.
  for (char32_t r : {U'a', U'\u00e9', U'\u2028', U'\U0001F600'}) {
    std::string out;
    AppendRune(out, r);
    DecodedRune back = DecodeRune(out);
    EXPECT_TRUE(back.valid);
    EXPECT_EQ(back.rune, r);
    EXPECT_EQ(back.size, out.size());
  }
}

}  // namespace
}  // namespace base

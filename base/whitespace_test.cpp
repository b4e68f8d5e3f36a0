/*
 * Tests trimming and field splitting on ASCII space, Unicode space and invalid bytes.
 */
#include "base/whitespace.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(WhitespaceTest, TrimSpace) {
  EXPECT_EQ(TrimSpace(" \t\v\f\r\n a b \n"), "a b");
  EXPECT_EQ(TrimSpace("\xc2\xa0x\xe3\x80\x80"), "x");  // no-break and ideographic spaces
  EXPECT_EQ(TrimSpace("\xff "), "\xff");               // an invalid byte is not space
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace(""), "");
}

TEST(WhitespaceTest, Fields) {
  EXPECT_EQ(Fields("  sda  8:0\tdisk \n"), (std::vector<std::string_view>{"sda", "8:0", "disk"}));
  // The literal is split so that b is not read into the \xa0 escape; the no-break space separates
  // the two fields.
  EXPECT_EQ(Fields("a\xc2\xa0"
                   "b"),
            (std::vector<std::string_view>{"a", "b"}));
  EXPECT_TRUE(Fields(" \t ").empty());
  // Runes of several bytes that are not space stay together in one field.
  EXPECT_EQ(Fields("\xe2\x94\x9c\xe2\x94\x80sda1"), (std::vector<std::string_view>{"\xe2\x94\x9c\xe2\x94\x80sda1"}));
}

}  // namespace
}  // namespace base

/*
 * Checks each verb with its flags, the inline marks a run-time format produces when its arguments
 * do not fit, and Quote's escaping. Each check is a table of rendered results and expected texts.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace base {
namespace {

TEST(FormatTest, Verbs) {
  // Results are rendered while the table is built and compared afterwards in one loop.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("invalid header size %d", -1), "invalid header size -1"},
      {Sprintf("%d/%d", size_t{17}, int64_t{-3}), "17/-3"},
      {Sprintf("%s=%v", "k", 42), "k=42"},
      {Sprintf("%v %v", true, 1.5), "true 1.5"},
      {Sprintf("%02d:%02d", 7, 30), "07:30"},
      {Sprintf("%-4d|%4d|%05d", 1, 2, -3), "1   |   2|-0003"},
      {Sprintf("%x %x", 255, std::string_view("\x01\xab")), "ff 01ab"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%v", Error()), "<nil>"},
  };
  // EXPECT_EQ lets the remaining cases run after one fails.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A format known only at run time is not checked; what does not fit shows in the text.
TEST(FormatTest, RuntimeFormatMarksWhatDoesNotFit) {
  // The last case shows that "%w" given a text only prints that text.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf(RuntimeFormat("%s %d"), "only"), "only %!d(MISSING)"},
      {Sprintf(RuntimeFormat("%d"), "text"), "%!d(text)"},
      {Sprintf(RuntimeFormat("%d"), true), "%!d(true)"},
      {Sprintf(RuntimeFormat("%z"), 1), "%!z(1)"},
      {Sprintf(RuntimeFormat("tail %")), "tail %"},
      {Sprintf(RuntimeFormat("%s"), "a", "b"), "a"},
      {Errorf(RuntimeFormat("%w"), "text").Text(), "text"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Covers the named escapes, control bytes and DEL, a kept multibyte letter, an invalid byte, and
// non-printable runes below and above U+FFFF.
TEST(FormatTest, QuoteEscapesLikeGo) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {std::string_view("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\\xff\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xef\xbb\xbf", "\"\\ufeff\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"\xf0\x9f\xbf\xbe", "\"\\U0001fffe\""},
  };
  // Streaming the input names the failing case.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
  // "%q" runs through the same Quote inside a whole message.
  EXPECT_EQ(Sprintf("invalid value %q for flag -%s", "x y", "n"), "invalid value \"x y\" for flag -n");
}

}  // namespace
}  // namespace base

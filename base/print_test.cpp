/*
 * Checks that Fprintf writes each line in call order, with %s taking a string and %v an error's
 * text.
 */
#include "base/print.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(PrintTest, WritesTheFormattedLine) {
  StringWriter out;
  Fprintf(out, "Error: Unknown command %s\n", "sned");
  Fprintf(out, "%v\n", Error::New("open /x: no such file or directory"));
  EXPECT_EQ(out.bytes(), "Error: Unknown command sned\nopen /x: no such file or directory\n");
}

}  // namespace
}  // namespace base

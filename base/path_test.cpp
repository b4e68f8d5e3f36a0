/*
 * Checks CleanPath against a table of inputs and expected outputs, then spot-checks JoinPath,
 * BaseName, DirName and AbsPath.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(PathTest, Clean) {
  std::pair<std::string_view, std::string_view> cases[] = {
      {"", "."},
      {"/", "/"},
      {"//q///a.log", "/q/a.log"},
      {"a/./b", "a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../x", "/x"},
      {"../../x", "../../x"},
      {"a/..", "."},
      {"/q/", "/q"},
      {"x/../../y", "../y"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(PathTest, JoinBaseDir) {
  // The doubled and trailing slashes of the first element are removed during cleaning.
  EXPECT_EQ(JoinPath("/gw//", "p.kovrinx_gw.m.id.log"), "/gw/p.kovrinx_gw.m.id.log");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(BaseName("/q/a.b.c.d.log"), "a.b.c.d.log");
  EXPECT_EQ(BaseName("/q/dir/"), "dir");
  EXPECT_EQ(BaseName("/"), "/");
  EXPECT_EQ(DirName("/q//a.log"), "/q");
  EXPECT_EQ(DirName("/a.log"), "/");
  EXPECT_EQ(DirName("a.log"), ".");
}

// A relative result depends on the process's working directory, so the test checks only that it is
// absolute and what its base name is. An input that is already absolute is checked exactly.
TEST(PathTest, AbsResolvesAgainstWorkingDirectory) {
  auto abs = AbsPath("x/../y.log");
  ASSERT_TRUE(abs.has_value());
  EXPECT_TRUE(IsAbsPath(*abs));
  EXPECT_EQ(BaseName(*abs), "y.log");
  EXPECT_EQ(*AbsPath("/a//b/"), "/a/b");
}

}  // namespace
}  // namespace base

/*
 * Checks that CStringArray pointers stay usable after a move and that Exec reports the system's
 * error text.
 */
#include "base/process/exec.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace base {
namespace {

TEST(ExecTest, PointersEndInNullAndSurviveAMove) {
  // A long text and an empty one: each must come back whole through its pointer, followed by the
  // null terminator.
  std::vector<std::string> strings = {"sh", "-c", std::string(100, 'x'), ""};
  CStringArray moved(strings);
  CStringArray array(std::move(moved));
  for (size_t i = 0; i < strings.size(); ++i) EXPECT_EQ(array.get()[i], strings[i]);
  EXPECT_EQ(array.get()[strings.size()], nullptr);
}

TEST(ExecTest, FailuresReturnTheSystemsError) {
  EXPECT_EQ(Exec("", {"x"}, {}).Text(), "no such file or directory");
  EXPECT_EQ(Exec("/nonexistent/program", {"program"}, {}).Text(), "no such file or directory");
  // /etc/passwd exists but is not executable, so execve fails with EACCES.
  EXPECT_EQ(Exec("/etc/passwd", {"passwd"}, {}).Text(), "permission denied");
}

}  // namespace
}  // namespace base

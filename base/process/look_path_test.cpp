/*
 * Tests LookPathIn from inside a temporary working directory holding tool, bin/tool and abs/tool.
 * Relative $PATH elements can then really find a file, so the refusal of such matches is shown,
 * and absolute ones still succeed.
 */
#include "base/process/look_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace base {
namespace {

// The path LookPathIn finds, or its error's text.
std::string Found(std::string_view name, std::optional<std::string_view> path_env) {
  auto found = LookPathIn(name, path_env);
  return found ? *found : found.error().Text();
}

// A working directory holding an executable "tool" and bin/tool, and an absolute directory
// with its own "tool": which one a PATH finds, if any.
class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_.Join("bin").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir_.Join("abs").c_str(), 0755), 0);
    // Each file is a shell script with mode 0755, so IsExecutableFile accepts it.
    for (const char* file : {"tool", "bin/tool", "abs/tool"}) Executable(dir_.Join(file));
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    // The tests resolve relative elements against this directory; TearDown goes back, so later
    // tests keep their own working directory.
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(old_cwd_.c_str()), 0); }

  static void Executable(const std::string& path) {
    testing_support::WriteFileOrDie(path, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }

  testing_support::TempDir dir_;
  std::string old_cwd_;
};

TEST_F(LookPathTest, OnlyAbsoluteElementsOfPathFindAProgram) {
  const std::string abs = dir_.Join("abs");
  const std::string not_found = "exec: \"tool\": executable file not found in $PATH";
  const std::string relative = "exec: \"tool\": cannot run executable found relative to current directory";
  struct Case {
    std::optional<std::string> path;
    std::string want;  // the path found, or the error's text
  };
  // The first executable match decides. A relative element before abs is refused, while abs + ":."
  // finds abs/tool before reaching ".". "/no/such/dir:" ends in an empty element, which finds the
  // working directory's tool and is refused.
  const Case cases[] = {
      {std::nullopt, not_found},
      {"", not_found},
      {abs, abs + "/tool"},
      {"/no/such/dir:" + abs, abs + "/tool"},
      {".", relative},
      {":" + abs, relative},
      {std::string("/no/such/dir:"), relative},
      {"bin", relative},
      {"./bin:" + abs, relative},
      {abs + ":.", abs + "/tool"},
  };
  for (const Case& c : cases) {
    // Unset and empty are passed apart, and both must give the not-found error.
    EXPECT_EQ(Found("tool", c.path ? std::optional<std::string_view>(*c.path) : std::nullopt), c.want)
        << (c.path ? *c.path : "<unset>");
  }
}

TEST_F(LookPathTest, NameWithASlashIsTakenAsItIs) {
  // With a slash, $PATH is not consulted at all, even when unset.
  EXPECT_EQ(Found("./tool", std::nullopt), "./tool");
  EXPECT_EQ(Found("bin/tool", ""), "bin/tool");
  // stat fails with ENOENT, which passes through into the message.
  EXPECT_EQ(Found("./missing", "/usr/bin"), "exec: \"./missing\": no such file or directory");
  // The directory passes access(X_OK) but is not a regular file, so it reads as permission denied.
  EXPECT_EQ(Found(dir_.path(), "/usr/bin"), "exec: \"" + dir_.path() + "\": permission denied");
  // An empty name holds no slash and skips the $PATH loop, so it is not found.
  EXPECT_EQ(Found("", "/usr/bin"), "exec: \"\": executable file not found in $PATH");
}

}  // namespace
}  // namespace base

#include "calmexec/os.h"

#include <gtest/gtest.h>

// The regular-expression engine serves as the oracle of the hand-written matcher; under the
// sanitizers, g++ 12 gives a false -Wmaybe-uninitialized inside its implementation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "base/fs/mem_filesystem.h"
#include "calmexec/testing/fixtures.h"

namespace calmexec {
namespace {

class RunnerOsReleaseTest : public ::testing::Test {
 protected:
  RunnerOsReleaseTest() : fs_(base::NewMemFileSystem()) { fileSystem = fs_.get(); }

  OperationsOverride saved_;
  std::unique_ptr<base::FileSystem> fs_;
};

TEST_F(RunnerOsReleaseTest, TableIsReadAtTheFirstCallOnly) {
  osRelease.reset();
  WriteFile(*fs_, "/etc/os-release", "ID=orvane\n");
  EXPECT_EQ(runnerOsRelease(), (utils::OsReleaseTable{{"ID", "orvane"}}));
  WriteFile(*fs_, "/etc/os-release", "ID=debian\n");
  EXPECT_EQ(runnerOsRelease(), (utils::OsReleaseTable{{"ID", "orvane"}}));
}

TEST_F(RunnerOsReleaseTest, OsReleaseLines) {
  WriteFile(*fs_, "/etc/os-release", "NAME=\"Orvane Linux\"\nID=\"orvane\"\nVERSION_ID=\"8.9\"\n");
  utils::OsReleaseTable want = {{"NAME", "Orvane Linux"}, {"ID", "orvane"}, {"VERSION_ID", "8.9"}};
  EXPECT_EQ(readOsRelease(), want);
}

TEST_F(RunnerOsReleaseTest, SystemReleaseGivesOnlyTheId) {
  WriteFile(*fs_, "/etc/system-release", "Orvane release 8.9\n");
  utils::OsReleaseTable want = {{"ID", "orvane"}};
  EXPECT_EQ(readOsRelease(), want);
}

TEST_F(RunnerOsReleaseTest, NoFileGivesAnEmptyTable) { EXPECT_TRUE(readOsRelease().empty()); }

// The hand-written matcher must agree with a regular-expression engine. The inputs hold no
// \v and no \r, where ECMAScript's \s and "." differ from the pattern's.
TEST_F(RunnerOsReleaseTest, ReleasePatternAgreesWithRegex) {
  const std::regex pattern(R"(^\s*(\S+).*\srelease)");
  const std::string inputs[] = {
      "Orvane release 8.9",
      "  \n CentOS Linux release 7.9.2009 (Core)\n",
      "Orvane\nrelease 8",  // the line feed is the space before "release"
      "Orvane\n\nrelease 8",
      "Orvane 8\nthe release",
      "Orvanerelease 8",
      "Orvane",
      "Orvane ",
      "release",
      " release x",
      "",
      "Orvane\trelease",
      "ORVANE Server release",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    WriteFile(*fs_, "/etc/system-release", input);
    utils::OsReleaseTable want;
    std::smatch m;
    if (std::regex_search(input, m, pattern)) {
      std::string id = m[1];
      for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      want = {{"ID", id}};
    }
    EXPECT_EQ(readOsRelease(), want);
  }
}

}  // namespace
}  // namespace calmexec

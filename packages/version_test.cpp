/*
 * Tests the version queries twice over. First against the host's real managers, then with
 * utils::commandFactory replaced by a recorder. The recorder logs each command's name, arguments
 * and time left before its deadline, then runs a shell script in its place. This checks query
 * order, exact arguments, a fresh 30-second deadline per query and the inclusive output bound. The
 * fixture's destructor puts newContextCmd back.
 */
#include "packages/version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/run_process.h"
#include "utils/collect_output.h"

namespace packages {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The real package managers of this host: rpm with its empty database knows no package, so
// every answer comes from dpkg-query.
TEST(VersionTest, RealPackageManagers) {
  testing_support::ProcessResult want =
      testing_support::RunProcess({"/usr/bin/dpkg-query", "--showformat=${Version}", "--show", "--", "dpkg"});
  ASSERT_EQ(want.exit_code, 0);
  ASSERT_FALSE(want.out.empty());

  // rpm's database on this host is empty, so asking it for "dpkg" fails.
  EXPECT_FALSE(getRPMVersion("dpkg"));

  auto v = Version("dpkg");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, want.out);  // no line break added or trimmed

  // dpkg-query exits non-zero for an unknown package, and the error reports the exit status.
  auto none = Version("kovrin-no-such-package");
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Text(), HasSubstr("exit status"));
}

class FactoryTest : public ::testing::Test {
 protected:
  // Restored so later tests run real commands again.
  ~FactoryTest() override { utils::commandFactory = utils::newContextCmd; }

  struct Call {
    std::string name;
    std::vector<std::string> args;
    double deadline_seconds;
  };

  // Each manager is replaced by a shell script; the calls are kept.
  void Replace(std::map<std::string, std::string> scripts) {
    utils::commandFactory = [this, scripts](utils::Context& ctx, const std::string& name,
                                            const std::vector<std::string>& args) {
      // The time left on the context's deadline when the command is built. Each query makes its
      // own 30-second context, so both calls see more than 25 seconds.
      auto left = *ctx.Deadline() - utils::Context::Clock::now();
      calls_.push_back({name, args, std::chrono::duration<double>(left).count()});
      // scripts.at throws for any manager not given a script.
      return utils::newContextCmd(ctx, "/bin/sh", {"-c", scripts.at(name)});
    };
  }

  std::vector<Call> calls_;
};

TEST_F(FactoryTest, QueriesInOrderEachUnderItsOwnDeadline) {
  Replace({{"rpm", "printf 4.1-2"}, {"dpkg-query", "exit 3"}});
  auto v = Version("kovrinx-firewall");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, "4.1-2");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_THAT(calls_[0].args, ElementsAre("-q", "--queryformat=%{VERSION}-%{RELEASE}", "--", "kovrinx-firewall"));
  EXPECT_GT(calls_[0].deadline_seconds, 25);
  EXPECT_LE(calls_[0].deadline_seconds, 30);

  calls_.clear();
  // rpm exits 1, so dpkg-query is asked next and its "1:2.0" is returned unchanged.
  Replace({{"rpm", "echo not installed; exit 1"}, {"dpkg-query", "printf 1:2.0"}});
  v = Version("kovrin-antivirus");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, "1:2.0");
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1].name, "dpkg-query");
  EXPECT_THAT(calls_[1].args, ElementsAre("--showformat=${Version}", "--show", "--", "kovrin-antivirus"));
  EXPECT_GT(calls_[1].deadline_seconds, 25);
}

TEST_F(FactoryTest, OutputBeyondTheBoundFails) {
  // rpm prints 65537 bytes, one past the bound, and fails. dpkg-query prints exactly 65536, which
  // passes, so the bound is inclusive.
  Replace({{"rpm", "exec head -c 65537 /dev/zero"}, {"dpkg-query", "head -c 65536 /dev/zero | tr '\\0' 7"}});
  auto rpm = getRPMVersion("p");
  ASSERT_FALSE(rpm);
  EXPECT_TRUE(base::Is(rpm.error(), utils::StdoutLimitExceeded)) << rpm.error().Text();
  auto v = Version("p");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, std::string(65536, '7'));

  // rpm fails and yes prints without end, so dpkg-query's bound error is the one returned.
  Replace({{"rpm", "exit 1"}, {"dpkg-query", "exec yes"}});
  v = Version("p");
  ASSERT_FALSE(v);
  EXPECT_TRUE(base::Is(v.error(), utils::StdoutLimitExceeded)) << v.error().Text();
}

}  // namespace
}  // namespace packages

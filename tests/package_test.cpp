// The packages that cpack made in this build tree (dist/), installed for real and used from
// the installed paths only (tests/package_install.sh), each in a private mount namespace
// with throw-away layers over /usr, /etc, /var and /opt, so the host is left as it was.
// faultrelay's event goes to a local event receiver. An installed tree without a package
// works wherever it is moved.
#include <gtest/gtest.h>
#include <glob.h>
#include <stdio.h>
#include <sys/stat.h>

#include "testing/event_receiver.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::EventReceiver;
using testing_support::JsonMemberText;
using testing_support::ProcessResult;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// The one file that matches pattern, or "" with a failure.
std::string OnePackage(const std::string& pattern) {
  glob_t found{};
  std::vector<std::string> paths;
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0) paths.assign(found.gl_pathv, found.gl_pathv + found.gl_pathc);
  globfree(&found);
  EXPECT_EQ(paths.size(), 1u) << "packages matching " << pattern << ": " << ::testing::PrintToString(paths);
  return paths.size() == 1 ? paths[0] : "";
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void InstallAndUse(const std::string& kind, const std::string& pattern) {
  const std::string package = OnePackage(pattern);
  ASSERT_FALSE(package.empty());
  const bool installed_before = Exists("/usr/bin/dropslot");
  EventReceiver receiver(kKey);
  testing_support::TempDir root;
  // An install and a run of every program and manual page, longer than one program's run.
  ProcessResult r = testing_support::RunProcess(
      {"/usr/bin/unshare", "-m", REPORTER_NAMESPACE_SCRIPT, PACKAGE_INSTALL_SCRIPT, kind, package, receiver.Dsn("42")},
      {"ROOT=" + root.path()}, "", std::chrono::minutes(5));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

  ASSERT_EQ(receiver.Events().size(), 1u) << ::testing::PrintToString(receiver.Problems());
  const std::string event = receiver.Events()[0].payload;
  EXPECT_EQ(JsonMemberText(event, "logentry.formatted"), "installed");
  EXPECT_EQ(JsonMemberText(event, "tags.kind"), kind);
  EXPECT_EQ(Exists("/usr/bin/dropslot"), installed_before) << "the install reached the host";
}

TEST(PackageTest, DebInstallsWithDpkgAndEveryProgramWorks) { InstallAndUse("deb", PACKAGE_DIR "/kovrin-common_*.deb"); }

TEST(PackageTest, RpmInstallsIntoARootAndEveryProgramWorks) { InstallAndUse("rpm", PACKAGE_DIR "/kovrin-common-*.rpm"); }

TEST(PackageTest, InstalledTreeWorksWhereverItIsMoved) {
  testing_support::TempDir dir;
  ProcessResult r =
      testing_support::RunProcess({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", dir.Join("installed")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_EQ(rename(dir.Join("installed").c_str(), dir.Join("moved").c_str()), 0);
  ASSERT_FALSE(Exists(dir.Join("moved/bin/faultrelay-deliver")));

  EventReceiver receiver(kKey);
  for (const char* d : {"root", "root/share"}) ASSERT_EQ(mkdir(dir.Join(d).c_str(), 0755), 0);
  testing_support::WriteFileOrDie(dir.Join("root/share/sentry"), receiver.Dsn("42") + "\n");
  r = testing_support::RunProcess({"/usr/bin/unshare", "-m", REPORTER_NAMESPACE_SCRIPT, dir.Join("moved/bin/faultrelay"),
                                   "--message", "moved"},
                                  {"ROOT=" + dir.Join("root")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(receiver.Events().size(), 1u) << ::testing::PrintToString(receiver.Problems());
  EXPECT_EQ(JsonMemberText(receiver.Events()[0].payload, "logentry.formatted"), "moved");
}

}  // namespace

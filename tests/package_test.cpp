// The packages that cpack made in this build tree (dist/), installed for real and used from
// the installed paths only (tests/package_install.sh), each in a private mount namespace
// with throw-away layers over /usr, /etc, /var and /opt, so the host is left as it was.
// faultrelay's event goes to a local event receiver. The .rpm asks only for what the RHEL
// family and Fedora provide. An installed tree without a package holds the programs' own files
// and works wherever it is moved.
#include <glob.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ranges>
#include <set>
#include <sstream>

#include "testing/event_receiver.h"
#include "testing/run_process.h"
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

TEST(PackageTest, RpmInstallsIntoARootAndEveryProgramWorks) {
  InstallAndUse("rpm", PACKAGE_DIR "/kovrin-common-*.rpm");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether the dotted version a (such as 2.3.4) is at most b; a word such as PRIVATE is none.
bool VersionAtMost(const std::string& a, const std::string& b) {
  if (a.empty() || !std::isdigit(static_cast<unsigned char>(a[0]))) return false;
  std::istringstream x(a), y(b);
  for (;;) {
    long u = 0, v = 0;
    char dot;
    const bool more_a = static_cast<bool>(x >> u), more_b = static_cast<bool>(y >> v);
    if (!more_a && !more_b) return true;
    if (u != v) return u < v;
    x >> dot;
    y >> dot;
  }
}

// What RHEL 9, AlmaLinux 9 and Fedora 35 and later all provide of what the package may ask
// for: the libraries by soname, the newest symbol version of each on the oldest of them (RHEL
// 9: glibc 2.34, the C++ runtime of GCC 11, zlib 1.2.11; its libcurl has no symbol versions,
// so only its soname), the tools that the scripts run, and the package features of rpm 4.16.
struct Library {
  std::string soname;
  std::string version_prefix;  // empty: only the soname itself is provided
  std::string newest;
};
const Library kLibraries[] = {
    {"libc.so.6", "GLIBC_", "2.34"},
    {"libm.so.6", "GLIBC_", "2.34"},
    {"ld-linux-x86-64.so.2", "GLIBC_", "2.34"},
    {"libstdc++.so.6", "GLIBCXX_", "3.4.29"},
    {"libstdc++.so.6", "CXXABI_", "1.3.13"},
    {"libgcc_s.so.1", "GCC_", "7.0.0"},
    {"libz.so.1", "ZLIB_", "1.2.9"},
    {"libcurl.so.4", "", ""},
};
const std::set<std::string> kPlainProvides = {"/bin/sh", "util-linux", "shadow-utils", "rtld(GNU_HASH)"};
const std::set<std::string> kRpmFeatures = {
    "CompressedFileNames", "FileDigests",           "PayloadFilesHavePrefix", "PayloadIsXz", "PayloadIsZstd",
    "PartialHardlinkSets", "VersionedDependencies", "RichDependencies",       "FileCaps",    "LargeFiles"};

// Whether one line of `rpm -qp --requires` names something that all those systems provide.
bool ProvidedEverywhere(const std::string& requirement) {
  if (kPlainProvides.contains(requirement)) return true;
  if (requirement.starts_with("rpmlib(")) {
    const std::string feature = requirement.substr(7, requirement.find(')') - 7);
    return kRpmFeatures.contains(feature);
  }
  // soname()(64bit) or soname(PREFIXversion)(64bit)
  const size_t open = requirement.find('(');
  if (open == std::string::npos || !requirement.ends_with(")(64bit)")) return false;
  const std::string soname = requirement.substr(0, open);
  const std::string version = requirement.substr(open + 1, requirement.size() - open - 1 - 8);
  return std::ranges::any_of(kLibraries, [&](const Library& library) {
    if (library.soname != soname) return false;
    if (version.empty()) return true;
    return !library.version_prefix.empty() && version.starts_with(library.version_prefix) &&
           VersionAtMost(version.substr(library.version_prefix.size()), library.newest);
  });
}

TEST(PackageTest, ProvidedEverywhereTellsWhatTheRhelFamilyLacks) {
  for (const char* met : {"libcurl.so.4()(64bit)", "libc.so.6(GLIBC_2.34)(64bit)", "libc.so.6(GLIBC_2.2.5)(64bit)",
                          "libstdc++.so.6(GLIBCXX_3.4.29)(64bit)", "libz.so.1(ZLIB_1.2.0)(64bit)", "/bin/sh",
                          "rpmlib(CompressedFileNames) <= 3.0.4-1"})
    EXPECT_TRUE(ProvidedEverywhere(met)) << met;
  for (const char* unmet :
       {"libcurl.so.4(CURL_OPENSSL_4)(64bit)", "libc.so.6(GLIBC_2.35)(64bit)", "libstdc++.so.6(GLIBCXX_3.4.30)(64bit)",
        "libc.so.6(GLIBC_PRIVATE)(64bit)", "libssl.so.3()(64bit)", "libc.so.6()", "rpmlib(PayloadIsLzip) <= 1"})
    EXPECT_FALSE(ProvidedEverywhere(unmet)) << unmet;
}

TEST(PackageTest, RpmRequiresOnlyWhatRhel9AndFedoraProvide) {
  const std::string package = OnePackage(PACKAGE_DIR "/kovrin-common-*.rpm");
  ASSERT_FALSE(package.empty());
  ProcessResult r = testing_support::RunProcess({"/usr/bin/rpm", "-qp", "--requires", package});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> unmet;
  for (const std::string& requirement : Lines(r.out))
    if (!ProvidedEverywhere(requirement)) unmet.push_back(requirement);
  EXPECT_TRUE(unmet.empty()) << "not provided by RHEL 9, AlmaLinux 9 and Fedora: " << ::testing::PrintToString(unmet);
  EXPECT_NE(r.out.find("libcurl.so.4()(64bit)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("libz.so.1()(64bit)"), std::string::npos) << r.out;
}

// The .rpm owns the suite's folders with their modes, marks its licence, and carries the
// project's changelog; the .deb names the static libraries that its programs hold.
TEST(PackageTest, PackagesDeclareTheirFoldersLicenceChangelogAndStaticLibraries) {
  const std::string rpm = OnePackage(PACKAGE_DIR "/kovrin-common-*.rpm");
  const std::string deb = OnePackage(PACKAGE_DIR "/kovrin-common_*.deb");
  ASSERT_FALSE(rpm.empty() || deb.empty());

  ProcessResult r = testing_support::RunProcess(
      {"/usr/bin/rpm", "-qp", "--qf",
       "[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILEFLAGS:fflags} %{FILENAMES}\\n]", rpm});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> files = Lines(r.out);
  for (const char* entry : {"drwxr-xr-x root:root  /var/kovrinx", "drwxrws--- root:kovrinx  /var/kovrinx/gw.dir",
                            "drwx------ root:root  /var/kovrinx/faultrelay.spool",
                            "-rw-r--r-- root:root dl /usr/share/doc/kovrin-common/copyright",
                            "-rw-r--r-- root:root  /usr/lib/tmpfiles.d/kovrin-common.conf"})
    EXPECT_NE(std::ranges::find(files, entry), files.end()) << entry << " is not among\n" << r.out;
  for (const std::string& file : files) EXPECT_EQ(file.find("lintian"), std::string::npos) << file;

  r = testing_support::RunProcess({"/usr/bin/rpm", "-qp", "--qf", "%{VERSION}-%{RELEASE}", rpm});
  const std::string version = r.out;
  r = testing_support::RunProcess({"/usr/bin/rpm", "-qp", "--changelog", rpm});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("CPack"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.starts_with("* ") && r.out.find("> - " + version + "\n- ") != std::string::npos) << r.out;

  r = testing_support::RunProcess({"/usr/bin/dpkg-deb", "-f", deb, "Static-Built-Using"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* source : {"glibc (= ", "gcc-", "zlib (= ", "libyaml (= "})
    EXPECT_NE(r.out.find(source), std::string::npos) << source << " is not in Static-Built-Using: " << r.out;
}

TEST(PackageTest, InstalledTreeWorksWhereverItIsMoved) {
  testing_support::TempDir dir;
  ProcessResult r =
      testing_support::RunProcess({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", dir.Join("installed")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The programs' own files, as the README lists them; what only a package needs stays out.
  r = testing_support::RunProcess({"/usr/bin/find", dir.Join("installed"), "-type", "f", "-printf", "%P\\n"});
  std::vector<std::string> files = Lines(r.out);
  std::ranges::sort(files);
  const std::vector<std::string> expected = {"bin/calmexec",
                                             "bin/dropslot",
                                             "bin/faultrelay",
                                             "bin/spoolpeek",
                                             "bin/spoolship",
                                             "libexec/kovrin-common/faultrelay-deliver",
                                             "share/bash-completion/completions/calmexec",
                                             "share/bash-completion/completions/dropslot",
                                             "share/bash-completion/completions/faultrelay",
                                             "share/bash-completion/completions/spoolpeek",
                                             "share/bash-completion/completions/spoolship",
                                             "share/man/man1/calmexec.1.gz",
                                             "share/man/man1/dropslot.1.gz",
                                             "share/man/man1/faultrelay.1.gz",
                                             "share/man/man1/spoolpeek.1.gz",
                                             "share/man/man1/spoolship.1.gz"};
  EXPECT_EQ(files, expected);
  ASSERT_EQ(rename(dir.Join("installed").c_str(), dir.Join("moved").c_str()), 0);
  ASSERT_FALSE(Exists(dir.Join("moved/bin/faultrelay-deliver")));

  EventReceiver receiver(kKey);
  for (const char* d : {"root", "root/share"}) ASSERT_EQ(mkdir(dir.Join(d).c_str(), 0755), 0);
  testing_support::WriteFileOrDie(dir.Join("root/share/sentry"), receiver.Dsn("42") + "\n");
  r = testing_support::RunProcess(
      {"/usr/bin/unshare", "-m", REPORTER_NAMESPACE_SCRIPT, dir.Join("moved/bin/faultrelay"), "--message", "moved"},
      {"ROOT=" + dir.Join("root")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(receiver.Events().size(), 1u) << ::testing::PrintToString(receiver.Problems());
  EXPECT_EQ(JsonMemberText(receiver.Events()[0].payload, "logentry.formatted"), "moved");
}

}  // namespace

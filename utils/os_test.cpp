/*
 * Tests readOsRelease over an in-memory filesystem. It covers key=value parsing of
 * /etc/os-release, the 64 KiB line limit, the fallback to /etc/system-release when the first open
 * fails, and the hand-written release matcher against std::regex as oracle. The last test runs
 * StartUp and OsRelease on the machine's real files.
 */
#include "utils/os.h"

#include <gtest/gtest.h>

// The regular-expression engine serves as the oracle of the hand-written matcher; under the
// sanitizers, g++ 12 gives a false -Wmaybe-uninitialized inside its implementation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "base/fs/faulty_filesystem.h"
#include "base/fs/mem_filesystem.h"

namespace utils {
namespace {

class OsReleaseTest : public ::testing::Test {
 protected:
  // Each test gets its own in-memory filesystem with /etc, so no file written by one test is seen
  // by another.
  OsReleaseTest() : fs_(base::NewMemFileSystem()) { EXPECT_TRUE(fs_->MkdirAll("/etc", 0755).ok()); }

  // Files are opened with truncation, so the matcher test's repeated writes replace the earlier
  // content.
  void Write(const std::string& path, const std::string& data) {
    auto file = fs_->OpenFile(path, base::kWriteOnly | base::kCreate | base::kTruncate, 0644);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(base::WriteAll(**file, data).ok());
    ASSERT_TRUE((*file)->Close().ok());
  }

  OsReleaseTable Read() { return readOsRelease(*fs_, out_); }

  std::unique_ptr<base::FileSystem> fs_;
  base::StringWriter out_;
};

TEST_F(OsReleaseTest, EveryKeyValueLine) {
  Write("/etc/os-release",
        "NAME=\"Ubuntu\"\r\n"
        "ID=ubuntu\n"
        "VERSION_ID=\"22.04\"\n"
        "  PRETTY_NAME=\"Ubuntu 22.04.3 LTS\"  \n"
        "# a comment = with an equals sign\n"
        "no equals sign here\n"
        "QUOTES=\"\"'single'\\\"\"\n"
        "SPACED =x=y\n"
        "ID=later\n"
        "LAST=no line feed");
  // The comment line is kept because it holds an "=", and "SPACED " keeps its space. Splitting at
  // the first "=" leaves "x=y", and the later ID replaces the earlier one. QUOTES loses its two
  // leading and two trailing quotes, leaving 'single' with a backslash.
  OsReleaseTable want = {
      {"NAME", "Ubuntu"},
      {"ID", "later"},
      {"VERSION_ID", "22.04"},
      {"PRETTY_NAME", "Ubuntu 22.04.3 LTS"},
      {"# a comment ", " with an equals sign"},
      {"QUOTES", "'single'\\"},
      {"SPACED ", "x=y"},
      {"LAST", "no line feed"},
  };
  EXPECT_EQ(Read(), want);
  EXPECT_EQ(out_.bytes(), "");
}

TEST_F(OsReleaseTest, OverlongLineEndsTheReading) {
  // 65535 bytes plus the line feed make 65536 and fit. The 65536-byte line does not, so A=1 is
  // kept and B=2 is never reached.
  Write("/etc/os-release", "ID=ubuntu\n" + std::string(65535, 'x') + "\nA=1\n" + std::string(65536, 'y') + "\nB=2\n");
  OsReleaseTable want = {{"ID", "ubuntu"}, {"A", "1"}};
  EXPECT_EQ(Read(), want) << "a line of 65535 bytes and its line feed still fits";
}

TEST_F(OsReleaseTest, SystemReleaseGivesIdAndMajorVersion) {
  Write("/etc/system-release", "CentOS Linux release 7.9.2009 (Core)\n");
  OsReleaseTable want = {{"ID", "centos"}, {"VERSION_ID", "7"}};
  EXPECT_EQ(Read(), want);
}

TEST_F(OsReleaseTest, SystemReleaseWhenOsReleaseCannotBeOpened) {
  Write("/etc/os-release", "ID=ubuntu\n");
  Write("/etc/system-release", "Fedora release 38 (Thirty Eight)\n");
  base::FaultyFileSystem faulty(*fs_);
  // With the first open failing, readOsRelease must take the system-release path even though
  // /etc/os-release exists.
  faulty.FailNth(base::FsOp::kOpen, 1);
  OsReleaseTable want = {{"ID", "fedora"}, {"VERSION_ID", "38"}};
  EXPECT_EQ(readOsRelease(faulty, out_), want);
}

// The hand-written matcher must agree with a regular-expression engine on the pattern. The
// inputs hold no \v and no \r, where ECMAScript's \s and "." differ from the pattern's.
TEST_F(OsReleaseTest, ReleasePatternAgreesWithRegex) {
  // The inputs probe a "release" inside the first word ("Xrelease7" gives the name "X"), the last
  // matching "release" on a line, and digits on a later line, since \s spans line feeds. They also
  // cover a first word after blank lines, no digits, empty text, and non-ASCII bytes that lowering
  // leaves as they are.
  const std::regex pattern(R"(^\s*(\S+).*release\s*(\d+))");
  const std::string inputs[] = {
      "CentOS Linux release 7.9.2009 (Core)",
      "Red Hat Enterprise Linux Server release 6.10 (Santiago)\n",
      " \n\t Rocky release 9",
      "Foo release\n\n  12 bar",
      "Foo\nrelease 9",
      "Xrelease7",
      "abreleasecd release5x",
      "A release 1 then release 2 and release x",
      "release 5 release x",
      "release",
      "CloudLinux release",
      "",
      "   \n  ",
      "Amazon Linux release 2 (Karoo)\nsecond release 3\n",
      "\xc3\x89lan release 4",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    Write("/etc/system-release", input);
    OsReleaseTable want;
    std::smatch m;
    // When the regex finds nothing, want stays empty, like the table readOsRelease returns when
    // the pattern fails.
    if (std::regex_search(input, m, pattern)) {
      std::string id = m[1];
      // std::tolower in the default locale changes only ASCII letters, as LowerAscii does.
      for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      want = {{"ID", id}, {"VERSION_ID", m[2]}};
    }
    EXPECT_EQ(Read(), want);
  }
}

// Neither file was written, so both reads fail and a single line names both paths.
TEST_F(OsReleaseTest, NeitherFileSaysSoOnce) {
  EXPECT_TRUE(Read().empty());
  EXPECT_EQ(out_.bytes(), "no release info found in any of [/etc/os-release, /etc/system-release]\n");
}

// OsRelease keeps its table in a function-local static, so this compares StartUp's choice with a
// fresh read of whichever real file exists.
TEST(OsReleaseStartUpTest, StartUpReadsTheRealFiles) {
  StartUp();
  base::StringWriter out;
  EXPECT_EQ(OsRelease(), readOsRelease(base::OsFileSystem(), out));
}

}  // namespace
}  // namespace utils

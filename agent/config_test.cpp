/*
 * Runs ReadConfig end to end: each test writes YAML through Read into a temporary file, reads it
 * back through the real file system or a faulty wrapper, and checks both the decoded Config and
 * the error text. ExpectDefaults restates the defaults of agent/config.h, so a changed default
 * must be changed here too.
 */
#include "agent/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs/faulty_filesystem.h"
#include "testing/temp_dir.h"

namespace agent {
namespace {

using ::testing::HasSubstr;

class ReadConfigTest : public ::testing::Test {
 protected:
  // Overwrites the same file each time, so a test may read several texts in turn, each over a
  // fresh default Config.
  ConfigResult Read(const std::string& yaml) {
    testing_support::WriteFileOrDie(path_, yaml);
    return ReadConfig(path_, base::OsFileSystem());
  }

  testing_support::TempDir dir_;
  std::string path_ = dir_.Join("merged.config");
};

void ExpectDefaults(const Config& c) {
  EXPECT_EQ(c.IncidentLogging.NumDays, 100);
  EXPECT_EQ(c.IncidentLogging.Limit, 100000);
  EXPECT_FALSE(c.MalwareScanning.EnableScanInotify);
  EXPECT_FALSE(c.MalwareScanning.OptimizeRealtimeScan);
  EXPECT_TRUE(c.ErrorReporting.Enable);
}

TEST_F(ReadConfigTest, MissingEmptyOrCommentOnlyFileGivesDefaults) {
  ConfigResult missing = ReadConfig(dir_.Join("absent"), base::OsFileSystem());
  EXPECT_TRUE(missing.err.ok()) << missing.err.Text();
  ExpectDefaults(missing.config);
  // None of these texts holds a document, so the root is null and Decode changes nothing.
  for (const char* text : {"", "# only a comment\n\n", "   \n"}) {
    ConfigResult r = Read(text);
    EXPECT_TRUE(r.err.ok()) << r.err.Text();
    ExpectDefaults(r.config);
  }
}

TEST_F(ReadConfigTest, ReadsEveryKeyOverTheDefaults) {
  // Yes and on read as true, n as false, 0x10 as 16 and 0755 as octal 7*64 + 5*8 + 5 = 493; AGENT
  // and the unknown key are skipped.
  ConfigResult r = Read(
      "AGENT:\n  other: 1\n"
      "MALWARE_SCANNING:\n  enable_scan_inotify: Yes\n  optimize_realtime_scan: on\n  unknown: [1, 2]\n"
      "INCIDENT_LOGGING:\n  num_days: 0x10\n  limit: 0755\n"
      "ERROR_REPORTING:\n  enable: n\n");
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(r.config.IncidentLogging.NumDays, 16);
  EXPECT_EQ(r.config.IncidentLogging.Limit, 493);
  EXPECT_TRUE(r.config.MalwareScanning.EnableScanInotify);
  EXPECT_TRUE(r.config.MalwareScanning.OptimizeRealtimeScan);
  EXPECT_FALSE(r.config.ErrorReporting.Enable);
}

TEST_F(ReadConfigTest, OnlyErrorReportingDisabled) {
  ConfigResult r = Read("ERROR_REPORTING:\n  enable: false\n");
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_FALSE(r.config.ErrorReporting.Enable);
  // Restores the one changed field so that ExpectDefaults checks the other four kept their
  // defaults.
  r.config.ErrorReporting.Enable = true;
  ExpectDefaults(r.config);
}

TEST_F(ReadConfigTest, EmptyOrNullValuesSetZero) {
  // A section with nothing under it is null and zeroes its fields instead of keeping their
  // defaults.
  ConfigResult r = Read("INCIDENT_LOGGING:\nERROR_REPORTING:\n  enable: ~\n");
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(r.config.IncidentLogging.NumDays, 0);
  EXPECT_EQ(r.config.IncidentLogging.Limit, 0);
  EXPECT_FALSE(r.config.ErrorReporting.Enable);
}

TEST_F(ReadConfigTest, MistypedValuesKeepTheirDefaultAndAreListedWithTheirLines) {
  // The quoted "false" is not plain, so it is never read as a boolean; each bad value keeps its
  // default while limit still applies.
  ConfigResult r = Read(
      "INCIDENT_LOGGING:\n"
      "  num_days: abc\n"
      "  limit: 7\n"
      "ERROR_REPORTING:\n"
      "  enable: \"false\"\n"
      "MALWARE_SCANNING: 3\n");
  EXPECT_EQ(r.config.IncidentLogging.NumDays, 100);
  EXPECT_EQ(r.config.IncidentLogging.Limit, 7);
  EXPECT_TRUE(r.config.ErrorReporting.Enable);
  EXPECT_THAT(r.err.Text(), HasSubstr("line 2: INCIDENT_LOGGING.num_days: cannot read \"abc\" as an integer"));
  EXPECT_THAT(r.err.Text(), HasSubstr("line 5: ERROR_REPORTING.enable: cannot read \"false\" as a boolean"));
  EXPECT_THAT(r.err.Text(), HasSubstr("line 6: MALWARE_SCANNING: cannot read \"3\" as a mapping"));
}

TEST_F(ReadConfigTest, ExplicitTagsAndOtherNotationsAreRead) {
  // A tag makes the quoted "5" an integer, 0o17 is octal 15 and !!null reads as false.
  ConfigResult r = Read(
      "INCIDENT_LOGGING:\n  num_days: !!int \"5\"\n  limit: 0o17\n"
      "MALWARE_SCANNING:\n  enable_scan_inotify: !!bool yes\n  optimize_realtime_scan: !!null\n"
      "ERROR_REPORTING:\n  enable: !!bool false\n");
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(r.config.IncidentLogging.NumDays, 5);
  EXPECT_EQ(r.config.IncidentLogging.Limit, 15);
  EXPECT_TRUE(r.config.MalwareScanning.EnableScanInotify);
  EXPECT_FALSE(r.config.MalwareScanning.OptimizeRealtimeScan);
  EXPECT_FALSE(r.config.ErrorReporting.Enable);

  // The !!str and !!int tags are not the tag each field needs, so both values are mismatches
  // although their text would parse.
  r = Read("INCIDENT_LOGGING:\n  num_days: 0x_10\n  limit: !!str 5\nERROR_REPORTING:\n  enable: !!int 1\n");
  EXPECT_EQ(r.config.IncidentLogging.NumDays, 16);
  EXPECT_EQ(r.config.IncidentLogging.Limit, 100000);
  EXPECT_THAT(r.err.Text(), HasSubstr("line 3: INCIDENT_LOGGING.limit: cannot read \"5\" as an integer"));
  EXPECT_THAT(r.err.Text(), HasSubstr("line 5: ERROR_REPORTING.enable: cannot read \"1\" as a boolean"));
}

TEST_F(ReadConfigTest, WholeFloatsAreIntegersAndFractionsAreNot) {
  ConfigResult r = Read("INCIDENT_LOGGING:\n  num_days: 30.0\n  limit: !!float 1.0e+3\n");
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(r.config.IncidentLogging.NumDays, 30);
  EXPECT_EQ(r.config.IncidentLogging.Limit, 1000);

  // 1.5 has a fraction, so num_days keeps 100.
  r = Read("INCIDENT_LOGGING:\n  num_days: 1.5\n  limit: 7\n");
  EXPECT_EQ(r.config.IncidentLogging.NumDays, 100);
  EXPECT_EQ(r.config.IncidentLogging.Limit, 7);
  EXPECT_THAT(r.err.Text(), HasSubstr("line 2: INCIDENT_LOGGING.num_days: cannot read \"1.5\" as an integer"));
}

TEST_F(ReadConfigTest, MergeKeysAndRepeatedKeys) {
  // Explicit keys win over merged ones, an earlier merged mapping over a later one, and of
  // repeated keys the last (a mistyped value it replaces is no error).
  ConfigResult r = Read(
      "defaults: &logging {num_days: 7, limit: 9}\n"
      "more: &more {num_days: 8, limit: 10, extra: 1}\n"
      "switches: &off {ERROR_REPORTING: {enable: false}}\n"
      "<<: *off\n"
      "INCIDENT_LOGGING:\n  <<: [*logging, *more]\n  limit: abc\n  limit: 3\n"
      "MALWARE_SCANNING: {enable_scan_inotify: no, enable_scan_inotify: yes}\n");
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  // num_days comes from *logging, the earlier merge source, over the 8 of *more; limit takes the
  // last explicit value, 3, so abc is never decoded.
  EXPECT_EQ(r.config.IncidentLogging.NumDays, 7);
  EXPECT_EQ(r.config.IncidentLogging.Limit, 3);
  EXPECT_TRUE(r.config.MalwareScanning.EnableScanInotify);
  // The root's own merge key brings ERROR_REPORTING in from switches.
  EXPECT_FALSE(r.config.ErrorReporting.Enable);

  r = Read("INCIDENT_LOGGING:\n  <<: 5\n  limit: 4\n");
  EXPECT_EQ(r.config.IncidentLogging.Limit, 4);
  EXPECT_THAT(r.err.Text(), HasSubstr("line 2: cannot merge \"5\": a mapping or a list of mappings is needed"));
  // An undefined alias fails the parse itself, so no field is decoded.
  r = Read("INCIDENT_LOGGING:\n  <<: *nowhere\n");
  EXPECT_THAT(r.err.Text(), HasSubstr("line 2: found undefined alias \"nowhere\""));
  ExpectDefaults(r.config);
}

TEST_F(ReadConfigTest, MalformedYamlGivesDefaultsAndTheSyntaxError) {
  // The parse error discards the enable: false read before it.
  ConfigResult r = Read("ERROR_REPORTING:\n  enable: false\n  - [unclosed\n");
  EXPECT_FALSE(r.err.ok());
  EXPECT_THAT(r.err.Text(), HasSubstr("line 3"));
  ExpectDefaults(r.config);
}

TEST_F(ReadConfigTest, NestingBeyondAnyRealFileIsRefused) {
  // The limit of 256 levels stops the parse long before 100000 levels.
  ConfigResult r = Read("AGENT: " + std::string(100000, '[') + std::string(100000, ']') + "\n");
  EXPECT_THAT(r.err.Text(), HasSubstr("line 1: nested deeper than 256 levels"));
  ExpectDefaults(r.config);
  // 200 levels stay under the limit, so the later section still applies.
  r = Read("AGENT: " + std::string(200, '[') + std::string(200, ']') + "\nERROR_REPORTING: {enable: no}\n");
  EXPECT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_FALSE(r.config.ErrorReporting.Enable);
}

TEST_F(ReadConfigTest, OnlyTheFirstDocumentIsRead) {
  // Reading stops at the first document's end, so the second and the malformed third are never
  // parsed.
  ConfigResult r = Read("ERROR_REPORTING:\n  enable: false\n---\nERROR_REPORTING:\n  enable: true\n---\n[bad\n");
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_FALSE(r.config.ErrorReporting.Enable);
}

TEST_F(ReadConfigTest, UnopenableFileGivesDefaultsAndTheOpenError) {
  testing_support::WriteFileOrDie(path_, "ERROR_REPORTING:\n  enable: false\n");
  base::FaultyFileSystem fs(base::OsFileSystem());
  // ReadConfig returns this open error unwrapped, so base::Is matches it.
  fs.FailNth(base::FsOp::kOpen, 1, base::ErrPermission);
  ConfigResult r = ReadConfig(path_, fs);
  EXPECT_TRUE(base::Is(r.err, base::ErrPermission)) << r.err.Text();
  ExpectDefaults(r.config);
}

}  // namespace
}  // namespace agent

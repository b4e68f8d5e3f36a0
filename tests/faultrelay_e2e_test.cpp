// The real faultrelay against a local event receiver. Each run happens in a private mount
// namespace where the reporter's fixed folders (/etc/sysconfig/kovrinx, /var/kovrinx and the
// DSN override folder) are this test's own directories, so the host's files are never touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/event_receiver.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::EventReceiver;
using testing_support::JsonMemberText;
using testing_support::ProcessResult;
using testing_support::ReadFileOrDie;
using testing_support::WriteFileOrDie;

// Every receiver in these tests is built with this key, and Run fails the test if it shows up
// anywhere in the reporter's standard output or standard error.
constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// Each test gets a fresh temporary directory whose sysconfig, var and share folders hold the
// reporter's files. The Set helpers write into those folders before Run, and Run hands the
// directory to the namespace script through ROOT.
class FaultrelayE2ETest : public ::testing::Test {
 protected:
  // mkdir fails if the folder already exists, so a fixture that is not fresh stops the test here.
  void SetUp() override {
    for (const char* d : {"sysconfig", "var", "share"}) {
      ASSERT_EQ(mkdir(dir_.Join(d).c_str(), 0755), 0);
    }
  }

  // The DSN is padded with blank lines and indentation, so every test that expects a delivery also
  // relies on the reporter trimming them. The file name defaults to "sentry"; the scripts project
  // reads "sentry.scripts" instead.
  void SetDsn(const std::string& dsn, const std::string& file = "sentry") {
    WriteFileOrDie(dir_.Join("share/" + file), "\n\n  " + dsn + "\n\n");
  }
  // The reporter sees this file as /etc/sysconfig/kovrinx/kovrinx-merged.config, the path its YAML
  // errors name.
  void SetConfig(const std::string& yaml) { WriteFileOrDie(dir_.Join("sysconfig/kovrinx-merged.config"), yaml); }
  // The reporter sees this file as /var/kovrinx/.sentry_tags, the path its read error names.
  void SetTags(const std::string& json) { WriteFileOrDie(dir_.Join("var/.sentry_tags"), json); }
  // An empty argument leaves that file unwritten. The primary goes in sysconfig and the fallback
  // in var; a primary that is present but broken does not lead to the fallback being read.
  void SetServerId(const std::string& primary, const std::string& fallback = "") {
    if (!primary.empty()) WriteFileOrDie(dir_.Join("sysconfig/server_id.json"), primary);
    if (!fallback.empty()) WriteFileOrDie(dir_.Join("var/server_id.json"), fallback);
  }

  // The command line is unshare -m, then the namespace script, then the reporter and its args. The
  // input goes to the reporter's standard input, which an "--extra name=@-" reads.
  ProcessResult Run(std::vector<std::string> args, const std::string& input = "") {
    std::vector<std::string> argv = {"/usr/bin/unshare", "-m", REPORTER_NAMESPACE_SCRIPT, FAULTRELAY_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = testing_support::RunProcess(argv, {"ROOT=" + dir_.path()}, input);
    // The DSN's key never reaches a line the reporter writes.
    EXPECT_THAT(r.out, Not(HasSubstr(kKey)));
    EXPECT_THAT(r.err, Not(HasSubstr(kKey)));
    return r;
  }

  testing_support::TempDir dir_;
};

// After "--", "--help" is the command to run, not an option, so the run exits 1 and prints no
// usage.
TEST_F(FaultrelayE2ETest, HelpAndVersionAreAnsweredAndACommandOfThatNameFollowsTheOptionsEnd) {
  ProcessResult r = Run({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, ::testing::StartsWith(
                         "Usage:\n  faultrelay [-p PROJECT] [COMMAND OPTION...] [--] COMMAND [ARGUMENT...]\n"));
  EXPECT_EQ(r.err, "");
  r = Run({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, ::testing::MatchesRegex("faultrelay \\(kovrin-common\\) [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  r = Run({"--", "--help"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
}

// The tags file tries to set name and server_id. The event shows server_id taken from
// server_id.json and name left empty, while env passes through unchanged.
TEST_F(FaultrelayE2ETest, FailingCommandIsReportedWithScopeAndTags) {
  EventReceiver receiver(kKey);
  SetDsn(receiver.Dsn("42", "?timeout=20"));
  SetTags(R"({"env": "prod", "name": "from-file", "server_id": "forged"})");
  SetServerId(R"({"id": "srv-1"})");
  ProcessResult r = Run({"--", "sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  // On failure, the receiver's list of rejected or unparsable requests is printed.
  ASSERT_EQ(receiver.Events().size(), 1u) << ::testing::PrintToString(receiver.Problems());
  const std::string e = receiver.Events()[0].payload;
  EXPECT_EQ(
      JsonMemberText(e, "logentry.formatted"),
      "Command [\"sh\" \"-c\" \"echo out; echo err >&2; exit 3\"] returned non-zero code 3,\n\t\tStderr: err\n\n");
  EXPECT_EQ(JsonMemberText(e, "level"), "error");
  EXPECT_EQ(JsonMemberText(e, "platform"), "native");
  EXPECT_EQ(JsonMemberText(e, "extra"), R"({"stderr":"err\n","stdout":"out\n"})");
  EXPECT_EQ(JsonMemberText(e, "user.id"), "srv-1");
  // Neither product is installed on this host: the scope's tags are there, empty.
  // And the run's facts.
  std::string tags = JsonMemberText(e, "tags");
  // The reporter adds duration_seconds with three decimals, ended and exit_code; its tags are
  // sorted by key.
  EXPECT_THAT(tags,
              ::testing::MatchesRegex(R"(\{"duration_seconds":"[0-9]+\.[0-9]{3}","ended":"exit",)"
                                      R"("env":"prod","exit_code":"3","name":"","server_id":"srv-1","version":""\})"));
}

// A command that cannot start gets the reporter's own line as its stderr, both on the terminal and
// in the event, and exit code 1.
TEST_F(FaultrelayE2ETest, CommandThatCannotStartIsSaidAndReported) {
  EventReceiver receiver(kKey);
  SetDsn(receiver.Dsn());
  SetTags("{}");
  ProcessResult r = Run({"--", "nosuchcmd", "x"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  const std::string said = "faultrelay: start nosuchcmd: no such file or directory\n";
  EXPECT_EQ(r.err, said);
  ASSERT_EQ(receiver.Events().size(), 1u) << ::testing::PrintToString(receiver.Problems());
  EXPECT_EQ(JsonMemberText(receiver.Events()[0].payload, "logentry.formatted"),
            "Command [\"nosuchcmd\" \"x\"] returned non-zero code 1,\n\t\tStderr: " + said + "\n");
}

// A one-millisecond limit with a one-hour kill-after still ends with 124 and the timeout line, not
// the sleep's own result.
TEST_F(FaultrelayE2ETest, CommandPastItsTimeLimitEndsWith124AndIsReported) {
  EventReceiver receiver(kKey);
  SetDsn(receiver.Dsn());
  SetTags("{}");
  ProcessResult r = Run({"--timeout", "1ms", "--kill-after", "1h", "--", "sleep", "3600"});
  EXPECT_EQ(r.exit_code, 124);
  EXPECT_EQ(r.err, "faultrelay: timed out after 1ms\n");
  ASSERT_EQ(receiver.Events().size(), 1u) << ::testing::PrintToString(receiver.Problems());
  EXPECT_EQ(JsonMemberText(receiver.Events()[0].payload, "logentry.formatted"),
            "Command [\"sleep\" \"3600\"] timed out after 1ms,\n\t\tStderr: faultrelay: timed out after 1ms\n\n");
  // A duration without a unit is a usage error, exit 2.
  r = Run({"--timeout", "90", "--", "true"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "faultrelay: --timeout: time: missing unit in duration \"90\"\n");
}

// Each monitored run posts two check-ins, in_progress and then ok or error, sharing one
// check_in_id. Only the failing run also posts an event. check_ins accumulates across cases
// because the receiver is shared: 2 after "exit 0", 4 after "exit 3".
TEST_F(FaultrelayE2ETest, MonitoredRunChecksInAtItsStartAndItsEnd) {
  EventReceiver receiver(kKey);
  SetDsn(receiver.Dsn());
  SetTags("{}");
  struct Case {
    const char* script;
    int code;
    const char* status;
    size_t events;
  } cases[] = {{"exit 0", 0, "ok", 0}, {"exit 3", 3, "error", 1}};
  size_t check_ins = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessResult r = Run({"--monitor", "nightly", "--schedule", "0 3 * * *", "--checkin-margin", "5", "--max-runtime",
                           "60", "--", "sh", "-c", c.script});
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(receiver.Events().size(), c.events);
    auto got = receiver.CheckIns();
    ASSERT_EQ(got.size(), check_ins += 2) << ::testing::PrintToString(receiver.Problems());
    const std::string& start = got[check_ins - 2].payload;
    const std::string& end = got[check_ins - 1].payload;
    // The default Dsn() is project 42, so check-ins go to that project's envelope endpoint.
    EXPECT_EQ(got[check_ins - 1].path, "/api/42/envelope/");
    EXPECT_EQ(JsonMemberText(start, "status"), "in_progress");
    EXPECT_EQ(JsonMemberText(end, "status"), c.status);
    EXPECT_EQ(JsonMemberText(end, "check_in_id"), JsonMemberText(start, "check_in_id"));
    EXPECT_EQ(JsonMemberText(end, "monitor_slug"), "nightly");
    EXPECT_THAT(JsonMemberText(end, "duration"), ::testing::MatchesRegex("[0-9.e+-]+"));
    EXPECT_EQ(JsonMemberText(end, "monitor_config"),
              R"({"checkin_margin":5,"max_runtime":60,"schedule":{"type":"crontab","value":"0 3 * * *"}})");
  }
  // Without a DSN there is nobody to check in with.
  SetConfig("ERROR_REPORTING:\n  enable: false\n");
  // With reporting disabled, no further check-in arrives even though --monitor is given.
  EXPECT_EQ(Run({"--monitor", "nightly", "--", "true"}).exit_code, 0);
  EXPECT_EQ(receiver.CheckIns().size(), check_ins);
}

// A repeated --tag keeps its last value, so a ends as 2. "name" is overwritten with the empty
// product name whatever is passed. "@path" reads a file and "@-" reads stdin. Fingerprints keep
// their order. The broken primary server id yields UNKNOWN.
TEST_F(FaultrelayE2ETest, EmittedEventWithTagsExtrasAndFingerprint) {
  EventReceiver receiver(kKey);
  SetDsn(receiver.Dsn());
  SetServerId("{broken", R"({"id": "fallback-is-not-read"})");
  WriteFileOrDie(dir_.Join("extra.txt"), "line 1\nline 2\n");
  ProcessResult r =
      Run({"--message",     "hi",    "--level", "critical",  "--tag",         "a=1",
           "--tag",         "a=2",   "--tag",   "name=mine", "--extra",       "file=@" + dir_.Join("extra.txt"),
           "--extra",       "in=@-", "--extra", "lit=x",     "--fingerprint", "f1",
           "--fingerprint", "f2"},
          "from standard input");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(receiver.Events().size(), 1u) << ::testing::PrintToString(receiver.Problems());
  const std::string e = receiver.Events()[0].payload;
  EXPECT_EQ(JsonMemberText(e, "logentry.formatted"), "hi");
  EXPECT_EQ(JsonMemberText(e, "level"), "critical");
  EXPECT_EQ(JsonMemberText(e, "tags"), R"({"a":"2","name":"","server_id":"UNKNOWN","version":""})");
  EXPECT_EQ(JsonMemberText(e, "extra"), R"({"file":"line 1\nline 2\n","in":"from standard input","lit":"x"})");
  EXPECT_EQ(JsonMemberText(e, "fingerprint"), R"(["f1","f2"])");
  EXPECT_EQ(JsonMemberText(e, "user.id"), "UNKNOWN");
}

// With -p scripts, only sentry.scripts holds a DSN, and the event goes to its project 7.
TEST_F(FaultrelayE2ETest, ScriptsProjectUsesItsOwnOverride) {
  EventReceiver receiver(kKey);
  SetDsn(receiver.Dsn("7"), "sentry.scripts");
  ProcessResult r = Run({"-p", "scripts", "--message", "m"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(receiver.Events().size(), 1u);
  EXPECT_EQ(receiver.Events()[0].path, "/api/7/envelope/");
}

// With no tags file, neither the passing nor the failing run writes to stderr, and only the
// failing one is reported. A directory in its place cannot be read, which logs an ERROR line but
// leaves exit 0.
TEST_F(FaultrelayE2ETest, MissingTagsFileIsSilentButOneThatCannotBeReadIsSaid) {
  EventReceiver receiver(kKey);
  SetDsn(receiver.Dsn());
  // A host whose agent has not written the file yet: nothing to say, on success or failure.
  for (const char* script : {"exit 0", "exit 3"}) {
    ProcessResult r = Run({"--", "sh", "-c", script});
    EXPECT_EQ(r.err, "") << script;
  }
  EXPECT_EQ(receiver.Events().size(), 1u);
  ASSERT_EQ(mkdir(dir_.Join("var/.sentry_tags").c_str(), 0755), 0);
  ProcessResult r = Run({"--", "true"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.err, HasSubstr("\tERROR\tFailed to read sentry tags file\t{\"path\": \"/var/kovrinx/.sentry_tags\""));
}

// "off" is read as false: the command still runs with its output and exit code, and neither it nor
// --message makes a request.
TEST_F(FaultrelayE2ETest, DisabledReportingSendsNothing) {
  EventReceiver receiver(kKey);
  SetDsn(receiver.Dsn());
  SetConfig("ERROR_REPORTING:\n  enable: off\n");
  ProcessResult r = Run({"--", "sh", "-c", "echo out; exit 4"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(Run({"--message", "m"}).exit_code, 0);
  EXPECT_EQ(receiver.Requests(), 0);
}

// "flase" is no boolean: the run fails with 1 before the command, so the touch never creates
// "ran".
TEST_F(FaultrelayE2ETest, MalformedConfigStopsBeforeTheCommand) {
  SetConfig("ERROR_REPORTING:\n  enable: flase\n");
  ProcessResult r = Run({"--", "touch", dir_.Join("ran")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, ::testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} config is empty: "
                                             "yaml: /etc/sysconfig/kovrinx/kovrinx-merged.config: line 2: "
                                             "ERROR_REPORTING.enable: cannot read \"flase\" as a boolean\n"));
  EXPECT_NE(access(dir_.Join("ran").c_str(), F_OK), 0);
}

// A fresh receiver per answer, and the DSN file rewritten each time. Whether the service returns a
// server error or never answers, exactly one request is made, stderr stays empty and exit 5
// stands.
TEST_F(FaultrelayE2ETest, ServiceFailuresLeaveTheCommandsExitCode) {
  for (auto answer : {EventReceiver::Answer::kServerError, EventReceiver::Answer::kNever}) {
    EventReceiver receiver(kKey, answer);
    SetDsn(receiver.Dsn());
    SetTags("{}");
    ProcessResult r = Run({"--", "sh", "-c", "exit 5"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(receiver.Requests(), 1);
  }
}

// An empty host fails initialisation with one timestamped line before the command's own stderr.
// The command still runs and keeps its code. A tags file holding null adds no line.
TEST_F(FaultrelayE2ETest, MalformedDsnStillRunsTheCommand) {
  SetDsn(std::string("https://") + kKey + "@/42");
  SetTags("null");
  ProcessResult r = Run({"--", "sh", "-c", "echo out; echo err >&2; exit 6"});
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_THAT(r.err,
              ::testing::MatchesRegex("[0-9/]{10} [0-9:]{8} faultrelay: sentry init failed: invalid DSN: empty host\n"
                                      "err\n"));
  r = Run({"--message", "m"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.err, HasSubstr("faultrelay: sentry init failed: invalid DSN: empty host\n"));
}

}  // namespace

// What the local event receiver gets from the real faultrelay when the command's output, the
// command line, the event options and the tags file hold credentials: each replaced by
// "[Filtered]", the rest as it was, while the reporter's own streams pass the output unchanged.
// Runs in a private mount namespace, as faultrelay_e2e_test.cpp explains.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/event_receiver.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::EventReceiver;
using testing_support::JsonMemberText;
using testing_support::ProcessResult;
using testing_support::WriteFileOrDie;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// Real-looking output holding secrets, what must arrive instead, and the secrets themselves.
constexpr char kStdout[] =
    "APP_ENV=production\n"
    "DB_PASSWORD=Sup3r-S3cret\n"
    "AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE\n"
    "password_policy=strict\n"
    "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA7bqPEMBODY\n-----END RSA PRIVATE KEY-----\n";
constexpr char kStdoutSent[] =
    "APP_ENV=production\n"
    "DB_PASSWORD=[Filtered]\n"
    "AWS_ACCESS_KEY_ID=[Filtered]\n"
    "password_policy=strict\n"
    "-----BEGIN RSA PRIVATE KEY-----\n[Filtered]\n-----END RSA PRIVATE KEY-----\n";
constexpr char kStderr[] =
    "Traceback (most recent call last):\n"
    "  File \"/srv/app/sync.py\", line 12, in <module>\n"
    "    engine = create_engine(\"postgresql://sync:pG7x9zURL@db.internal:5432/app\")\n"
    "> Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.HEADER\n";
constexpr char kStderrSent[] =
    "Traceback (most recent call last):\n"
    "  File \"/srv/app/sync.py\", line 12, in <module>\n"
    "    engine = create_engine(\"postgresql://sync:[Filtered]@db.internal:5432/app\")\n"
    "> Authorization: [Filtered]\n";
const char* const kSecrets[] = {"Sup3r-S3cret", "AKIAIOSFODNN7EXAMPLE", "PEMBODY",     "pG7x9zURL",   "HEADER",
                                "cmd-s3cret",   "tag-s3cret",           "file-s3cret", "name-s3cret", kKey};

class FaultrelayScrubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"sysconfig", "var", "share"}) ASSERT_EQ(mkdir(dir_.Join(d).c_str(), 0755), 0);
    WriteFileOrDie(dir_.Join("share/sentry"), receiver_.Dsn() + "\n");
    WriteFileOrDie(dir_.Join("var/.sentry_tags"), "{}");
  }

  ProcessResult Run(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/unshare", "-m", REPORTER_NAMESPACE_SCRIPT, FAULTRELAY_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::RunProcess(argv, {"ROOT=" + dir_.path()});
  }

  // The one event received, checked to hold none of the secrets.
  std::string OnlyPayload() {
    auto events = receiver_.Events();
    EXPECT_EQ(events.size(), 1u) << ::testing::PrintToString(receiver_.Problems());
    if (events.size() != 1) return "";
    for (const char* secret : kSecrets) EXPECT_THAT(events[0].payload, Not(HasSubstr(secret)));
    return events[0].payload;
  }

  testing_support::TempDir dir_;
  EventReceiver receiver_{kKey};
};

TEST_F(FaultrelayScrubTest, FailedCommandIsReportedWithoutItsSecrets) {
  WriteFileOrDie(dir_.Join("out.txt"), kStdout);
  WriteFileOrDie(dir_.Join("err.txt"), kStderr);
  ProcessResult r = Run({"--", "sh", "-c", "cat \"$1\"; cat \"$2\" >&2; exit 3", "sh", dir_.Join("out.txt"),
                         dir_.Join("err.txt"), "--token=cmd-s3cret"});
  EXPECT_EQ(r.exit_code, 3);
  // The reporter's own streams are local: they pass the output on as it came.
  EXPECT_EQ(r.out, kStdout);
  EXPECT_EQ(r.err, kStderr);

  const std::string e = OnlyPayload();
  EXPECT_EQ(JsonMemberText(e, "logentry.formatted"),
            "Command [\"sh\" \"-c\" \"cat \\\"$1\\\"; cat \\\"$2\\\" >&2; exit 3\" \"sh\" \"" + dir_.Join("out.txt") +
                "\" \"" + dir_.Join("err.txt") +
                "\" \"--token=[Filtered]\"] returned non-zero code 3,\n\t\tStderr: " + kStderrSent + "\n");
  EXPECT_EQ(JsonMemberText(e, "extra.stdout"), kStdoutSent);
  EXPECT_EQ(JsonMemberText(e, "extra.stderr"), kStderrSent);
}

TEST_F(FaultrelayScrubTest, PasswordsInsideAQuotedShellCommandAreFiltered) {
  // No mysql need be installed: the command line is what the message shows.
  ProcessResult r = Run({"--", "sh", "-c", "mysql -h db -uroot -pcmd-s3cret -e 'select 1' 2>/dev/null; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(JsonMemberText(OnlyPayload(), "logentry.formatted"),
            "Command [\"sh\" \"-c\" \"mysql -h db -uroot -p[Filtered] -e 'select 1' 2>/dev/null; exit 3\"] "
            "returned non-zero code 3,\n\t\tStderr: \n");
}

TEST_F(FaultrelayScrubTest, KeyCutByAChunkBoundaryIsFilteredInBothChunks) {
  // The PEM body starts 12 bytes before the first chunk of 8192 bytes ends.
  const std::string begin = "-----BEGIN RSA PRIVATE KEY-----\n";
  const std::string padding(8192 - 12 - begin.size(), '.');
  WriteFileOrDie(dir_.Join("out.txt"),
                 padding + begin + "MIIEowIBAAKCAQEA7bqPEMBODY\n-----END RSA PRIVATE KEY-----\ntoken=tail\n");
  ProcessResult r = Run({"--", "sh", "-c", "cat \"$1\"; exit 1", "sh", dir_.Join("out.txt")});
  EXPECT_EQ(r.exit_code, 1);
  const std::string e = OnlyPayload();
  EXPECT_EQ(JsonMemberText(e, "extra.stdout"), "<absent>");
  EXPECT_EQ(JsonMemberText(e, "extra.stdout_000"), padding + begin + "[Filtered]");
  EXPECT_EQ(JsonMemberText(e, "extra.stdout_001"), "\n-----END RSA PRIVATE KEY-----\ntoken=[Filtered]\n");
}

TEST_F(FaultrelayScrubTest, EmittedEventKeepsLookAlikesAndLosesSecrets) {
  WriteFileOrDie(dir_.Join("var/.sentry_tags"), R"({"deploy": "mysql://app:tag-s3cret@db/shop", "env": "prod"})");
  constexpr char kLookAlikes[] =
      "password_policy: strict\n"
      "Refreshing the access token failed; ask for a new token.\n"
      "commit 9fceb02d0ae598e95dc970b74767f19372d61af8 request 0f3c2a9be1d44c7e8a6b5d4c3b2a1f00\n";
  WriteFileOrDie(dir_.Join("lookalikes.txt"), kLookAlikes);
  WriteFileOrDie(dir_.Join("env.txt"), "USER=deploy\nAPI_KEY=file-s3cret\n");
  ProcessResult r =
      Run({"--message", std::string("curl -H 'Authorization: Bearer HEADER' failed for ") + kKey, "--tag",
           "job=nightly", "--extra", "plain=@" + dir_.Join("lookalikes.txt"), "--extra", "env=@" + dir_.Join("env.txt"),
           "--extra", "https://u:name-s3cret@h/x=1", "--fingerprint", "secret=cmd-s3cret"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string e = OnlyPayload();
  EXPECT_EQ(JsonMemberText(e, "logentry.formatted"), "curl -H 'Authorization: [Filtered]' failed for [Filtered]");
  EXPECT_EQ(JsonMemberText(e, "extra.plain"), kLookAlikes);
  EXPECT_EQ(JsonMemberText(e, "extra.env"), "USER=deploy\nAPI_KEY=[Filtered]\n");
  EXPECT_EQ(JsonMemberText(e, "extra.https://u:[Filtered]@h/x"), "1");
  EXPECT_EQ(JsonMemberText(e, "tags.deploy"), "mysql://app:[Filtered]@db/shop");
  EXPECT_EQ(JsonMemberText(e, "tags.job"), "nightly");
  EXPECT_EQ(JsonMemberText(e, "fingerprint"), R"(["secret=[Filtered]"])");
}

}  // namespace

/*
 * Tests the request format and DeliveryProgramTransport with real child processes. Program and
 * Shell turn a fixed argument list or a shell script into a command line. A test can thus stand in
 * for the delivery program with a script that records its input, fails, hangs or kills itself, or
 * can run DELIVER_BIN against an EventReceiver. The tests check what reaches the program and how,
 * that the event is in the spool before the program starts, how failures and hangs become errors,
 * and that losses are noticed once.
 */
#include "sentry/delivery_program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fs/filesystem.h"
#include "sentry/gzip.h"
#include "sentry/spool.h"
#include "sentry/testing/sample_body.h"
#include "testing/event_receiver.h"
#include "testing/temp_dir.h"

namespace sentry {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::EventReceiver;
using testing_support::JsonMemberText;

constexpr const char* kKey = kTestKey;
constexpr auto kTimeout = std::chrono::seconds(5);

DeliveryProgramTransport::CommandLine Program(std::vector<std::string> argv) {
  // The list is captured by value, so every send gets the same arguments.
  return [argv] { return argv; };
}
DeliveryProgramTransport::CommandLine Shell(const std::string& script) { return Program({"/bin/sh", "-c", script}); }

TEST(DeliveryRequestTest, RoundTripsAndRejectsWhatIsCutShort) {
  DeliveryRequest in{std::chrono::milliseconds(1500),
                     "http://h/api/1/envelope/",
                     "Sentry sentry_key=k",
                     "a\nb\n",
                     "/var/spool",
                     "agent",
                     {{"agent", "http://h/api/1/envelope/", "Sentry sentry_key=k"},
                      {"scripts", "http://h/api/2/envelope/", "Sentry sentry_key=s"}},
                     "0000000000000001-1-1.event"};
  auto text = EncodeDeliveryRequest(in);
  ASSERT_TRUE(text.has_value()) << text.error().Text();
  auto out = DecodeDeliveryRequest(*text);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(out->timeout, in.timeout);
  EXPECT_EQ(out->url, in.url);
  EXPECT_EQ(out->auth, in.auth);
  EXPECT_EQ(out->body, in.body);
  EXPECT_EQ(out->spool_dir, in.spool_dir);
  EXPECT_EQ(out->project, in.project);
  EXPECT_EQ(out->stored, in.stored);
  ASSERT_EQ(out->routes.size(), 2u);
  EXPECT_EQ(out->routes[1].project, "scripts");
  EXPECT_EQ(out->routes[1].url, "http://h/api/2/envelope/");
  EXPECT_EQ(out->routes[1].auth, "Sentry sentry_key=s");
  // "" has no line feed and "1500\nurl" ends inside a line, so both are cut short; "0\n..." has a
  // zero timeout and "15x" a timeout with trailing characters.
  for (const char* bad : {"", "1500\nurl", "0\nurl\nauth\n\n\n0\n0\n", "15x\nurl\nauth\n\n\n0\n0\n",
                          "1500\nurl\nauth\n\n\n-1\n0\n", "1500\nurl\nauth\n\nagent\n1\nagent\nurl\n"}) {
    EXPECT_FALSE(DecodeDeliveryRequest(bad).has_value()) << bad;
  }
  // What a sender killed while writing leaves, wherever the cut falls, and a body longer than
  // said.
  for (size_t cut = 0; cut < text->size(); ++cut) {
    EXPECT_FALSE(DecodeDeliveryRequest(text->substr(0, cut)).has_value()) << cut;
  }
  EXPECT_FALSE(DecodeDeliveryRequest(*text + "x").has_value());
  // A line feed in a route's auth would add a line to the request, so encoding refuses it.
  in.routes[0].auth = "Sentry sentry_key=k\nX-Other: y";
  EXPECT_FALSE(EncodeDeliveryRequest(in).has_value());
}

TEST(DeliveryProgramTest, TheRealProgramDeliversTheEvent) {
  EventReceiver receiver(kKey);
  DeliveryProgramTransport transport(Program({DELIVER_BIN}), kTimeout);
  base::Error err = transport.Send(*ParseDsn(receiver.Dsn("42", "?timeout=20")), SampleBody("hello"));
  EXPECT_TRUE(err.ok()) << err.Text();
  ASSERT_EQ(receiver.Events().size(), 1u) << ::testing::PrintToString(receiver.Problems());
  EXPECT_EQ(JsonMemberText(receiver.Events()[0].payload, "logentry.formatted"), "hello");
}

TEST(DeliveryProgramTest, TheProgramsFailureIsTheErrorAndNeverNamesTheKey) {
  EventReceiver receiver(kKey, EventReceiver::Answer::kServerError);
  base::Error err =
      DeliveryProgramTransport(Program({DELIVER_BIN}), kTimeout).Send(*ParseDsn(receiver.Dsn()), SampleBody("x"));
  // The text comes from the program's standard error, which reports the server's 500.
  EXPECT_THAT(err.Text(), HasSubstr("answered 500"));
  EXPECT_THAT(err.Text(), Not(HasSubstr(kKey)));
}

TEST(DeliveryProgramTest, TheRequestReachesTheProgramOnStandardInputOnly) {
  testing_support::TempDir dir;
  std::string seen = dir.Join("seen");
  auto dsn = ParseDsn(std::string("https://") + kKey + "@errors.example/7");
  base::Error err =
      DeliveryProgramTransport(Shell("cat > " + seen + "; echo \"$@\" >> " + seen), kTimeout).Send(*dsn, "ENVELOPE");
  EXPECT_TRUE(err.ok()) << err.Text();
  // 5000 is kTimeout in milliseconds. The three empty lines are the spool directory, project and
  // stored name, followed by zero routes, a body length of 8 and the eight body bytes.
  EXPECT_EQ(testing_support::ReadFileOrDie(seen),
            "5000\nhttps://errors.example/api/7/envelope/\nSentry sentry_version=7, sentry_client=" + UserAgent() +
                ", sentry_key=" + kKey + "\n\n\n\n0\n8\nENVELOPE\n");
}

// A program that exits without reading its input leaves the rest unsent; the write that
// meets the closed pipe costs this process nothing, whatever its SIGPIPE disposition.
TEST(DeliveryProgramTest, ProgramThatReadsNothingEndsTheSend) {
  auto dsn = *ParseDsn(std::string("https://") + kKey + "@errors.example/7");
  for (const char* script : {"exit 4", "head -c 10 >/dev/null; echo refused >&2; exit 1"}) {
    // The 4 MiB body is larger than a pipe usually holds, so the writer meets a pipe that is
    // closed or never drained. Both scripts must still end the send with an error that holds no
    // key.
    base::Error err = DeliveryProgramTransport(Shell(script), kTimeout).Send(dsn, std::string(4 << 20, 'b'));
    EXPECT_FALSE(err.ok()) << script;
    EXPECT_THAT(err.Text(), Not(HasSubstr(kKey)));
  }
}

TEST(DeliveryProgramTest, AProgramThatCannotStartIsToldOnce) {
  auto dsn = *ParseDsn(std::string("https://") + kKey + "@errors.example/7");
  std::vector<std::string> told;
  DeliveryProgramTransport transport(Program({"/nonexistent/deliver"}), kTimeout);
  transport.OnLoss([&told](const base::Error& err) { told.push_back(err.Text()); });
  EXPECT_FALSE(transport.Send(dsn, "E").ok());
  // The second failed start is not noticed, because the first notice emptied the callback.
  EXPECT_FALSE(transport.Send(dsn, "E").ok());
  EXPECT_THAT(told, ::testing::ElementsAre("send event: exec: \"/nonexistent/deliver\": no such file or directory"));
}

// The event is in the spool before the program starts: a program killed at once loses
// nothing, and the request names the stored event.
TEST(DeliveryProgramTest, EventIsKeptBeforeTheProgramStarts) {
  testing_support::TempDir dir;
  const std::string spool = dir.Join("spool"), seen = dir.Join("seen");
  auto dsn = ParseDsn(std::string("https://") + kKey + "@errors.example/7");
  // The script reads the whole request, then SIGKILLs its own shell, so the program ends without
  // answering.
  DeliveryProgramTransport transport(Shell("cat > " + seen + "; kill -KILL $$"), kTimeout);
  transport.UseSpool(base::OsFileSystem(), spool, "agent", nullptr);
  const std::string envelope = "{\"event_id\":\"e\"}\n";
  // The body is compressed as the reporter would send it; the spool keeps the envelope
  // uncompressed.
  EXPECT_FALSE(transport.Send(*dsn, *Gzip(envelope)).ok());

  auto names = base::OsFileSystem().ReadDir(spool);
  ASSERT_TRUE(names.has_value());
  ASSERT_EQ(names->size(), 1u);
  EXPECT_TRUE(names->front().ends_with(".event.sending")) << names->front();
  // Dropping the eight characters of ".sending" leaves the name under which the event was stored.
  const std::string stored = names->front().substr(0, names->front().size() - 8);
  // The request carries the project, the stored name and zero routes, since UseSpool got no routes
  // callback.
  EXPECT_NE(testing_support::ReadFileOrDie(seen).find("\nagent\n" + stored + "\n0\n"), std::string::npos);
  Spool kept(base::OsFileSystem(), spool);
  ASSERT_FALSE(kept.ReleaseInterrupted());
  // After ReleaseInterrupted, the killed send's entry can be claimed again and holds the envelope
  // as first given.
  auto event = kept.Claim(stored);
  ASSERT_TRUE(event.has_value()) << event.error().Text();
  EXPECT_EQ(event->envelope, envelope);
}

// A program that says the event is lost, or none to start, is told of once.
TEST(DeliveryProgramTest, LostEventsAreToldOfOnce) {
  auto dsn = *ParseDsn(std::string("https://") + kKey + "@errors.example/7");
  // The cases are a program that exits with kLostExitCode and says why, an empty command line, and
  // an empty program name.
  for (const auto& [argv, want] :
       {std::pair{Shell("echo 'event lost: down; not kept: full' >&2; exit 3"), "event lost: down; not kept: full"},
        std::pair{Program({}), "send event: the delivery program cannot be found"},
        std::pair{Program({""}), "send event: the delivery program cannot be found"}}) {
    std::vector<std::string> told;
    DeliveryProgramTransport transport(argv, kTimeout);
    transport.OnLoss([&told](const base::Error& err) { told.push_back(err.Text()); });
    EXPECT_FALSE(transport.Send(dsn, "E").ok());
    EXPECT_FALSE(transport.Send(dsn, "E").ok());
    EXPECT_THAT(told, ::testing::ElementsAre(want));
  }
  std::vector<std::string> told;
  // A plain refusal with exit 1 is a failed delivery rather than a loss, so no notice is given.
  DeliveryProgramTransport refused(Shell("echo refused >&2; exit 1"), kTimeout);
  refused.OnLoss([&told](const base::Error& err) { told.push_back(err.Text()); });
  EXPECT_FALSE(refused.Send(dsn, "E").ok());
  EXPECT_THAT(told, ::testing::IsEmpty());
}

TEST(DeliveryProgramTest, FailuresWithoutWordsAndProgramsThatHangAreErrors) {
  auto dsn = *ParseDsn(std::string("https://") + kKey + "@errors.example/7");
  struct Case {
    DeliveryProgramTransport::CommandLine argv;
    const char* want;
  };
  // "exit 3" says nothing on standard error, so the text is made from the program name and exit
  // status.
  for (const Case& c : {Case{Shell("exit 3"), "send event: /bin/sh: exit status 3"},
                        Case{Shell("exec sleep 30"), "send event: no answer within 200 ms"},
                        Case{Program({"/nonexistent/deliver"}), "send event: "}}) {
    auto start = std::chrono::steady_clock::now();
    base::Error err =
        DeliveryProgramTransport(c.argv, std::chrono::milliseconds(200), std::chrono::milliseconds(0)).Send(dsn, "E");
    EXPECT_THAT(err.Text(), HasSubstr(c.want));
    // The bound checks that a hang is cut off at timeout plus grace instead of lasting the full 30
    // seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.want;
  }
}

}  // namespace
}  // namespace sentry

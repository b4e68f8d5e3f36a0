// The spool of undeliverable events, end to end: the real faultrelay and faultrelay-deliver
// against a local event receiver that fails, hangs and recovers. faultrelay runs in a private
// mount namespace (see reporter_namespace.sh), so its spool is this test's folder; the
// delivery program is also run by itself, on requests that name a spool folder of the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "base/fs/filesystem.h"
#include "sentry/delivery_program.h"
#include "sentry/dsn.h"
#include "sentry/event.h"
#include "sentry/gzip.h"
#include "sentry/spool.h"
#include "testing/event_receiver.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::EventReceiver;
using testing_support::JsonMemberText;
using testing_support::ProcessResult;
using testing_support::ReadFileOrDie;
using testing_support::WriteFileOrDie;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
// LeakSanitizer cannot work under a tracer: a program run under strace has its leaks checked
// by the other tests of the sanitizer build.
constexpr char kNoLeakCheck[] = "ASAN_OPTIONS=detect_leaks=0";

std::string Envelope(const std::string& message) {
  sentry::Event e;
  e.event_id = sentry::NewEventId().value();
  e.timestamp = std::chrono::system_clock::now();
  e.level = "error";
  e.message = message;
  return sentry::EncodeEnvelope(e, std::chrono::system_clock::now());
}

// The messages of the events that the receiver took (answered 200), in order of arrival.
std::vector<std::string> Taken(EventReceiver& receiver) {
  std::vector<std::string> out;
  for (const auto& e : receiver.Events()) {
    if (e.status == 200) out.push_back(JsonMemberText(e.payload, "logentry.formatted"));
  }
  return out;
}

std::vector<std::string> Names(const std::string& dir) {
  return base::OsFileSystem().ReadDir(dir).value_or(std::vector<std::string>{});
}

// The state letter of /proc/PID/stat ('S' sleeping, 'T' stopped, ...), or '?' once it is gone.
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// The number of the system call that the process waits in (the first field of
// /proc/PID/syscall), or "running".
std::string CurrentSyscall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  in >> number;
  return number;
}

// Polls done() until it holds, for at most the children's deadline.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + testing_support::kChildDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The messages of the events stored in dir, oldest first, once the spool is within its
// bounds, as the next resend finds them; each must be whole.
std::vector<std::string> StoredIn(const std::string& dir) {
  sentry::Spool spool(base::OsFileSystem(), dir);
  std::vector<std::string> out;
  EXPECT_FALSE(spool.Trim());
  auto names = spool.List();
  EXPECT_TRUE(names.has_value()) << names.error().Text();
  for (const std::string& name : names.value_or(std::vector<std::string>{})) {
    auto event = spool.Claim(name);
    EXPECT_TRUE(event.has_value()) << name << ": " << event.error().Text();
    if (!event) continue;
    std::string envelope = event->envelope;
    size_t payload = envelope.find('\n', envelope.find('\n') + 1) + 1;
    out.push_back(JsonMemberText(envelope.substr(payload), "logentry.formatted"));
    EXPECT_FALSE(spool.Release(*event));
  }
  return out;
}

class FaultrelaySpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"sysconfig", "var", "share"}) ASSERT_EQ(mkdir(dir_.Join(d).c_str(), 0755), 0);
    WriteFileOrDie(dir_.Join("var/.sentry_tags"), "{}");
  }
  void SetDsn(const EventReceiver& receiver) { WriteFileOrDie(dir_.Join("share/sentry"), receiver.Dsn() + "\n"); }
  std::string SpoolDir() const { return dir_.Join("var/faultrelay.spool"); }

  ProcessResult Faultrelay(std::vector<std::string> args, std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {"/usr/bin/unshare", "-m", REPORTER_NAMESPACE_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("ROOT=" + dir_.path());
    return testing_support::RunProcess(argv, env);
  }
  ProcessResult Emit(const std::string& message) { return Faultrelay({FAULTRELAY_BIN, "--message", message}); }
  // Starts a run in the background, its output thrown away; WaitProcess gives its exit code.
  pid_t StartFaultrelay(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/bin/sh",          "-c", "exec \"$@\" >/dev/null 2>&1", "sh",
                                     "/usr/bin/unshare", "-m", REPORTER_NAMESPACE_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::StartProcess(argv, {"ROOT=" + dir_.path()});
  }

  std::vector<std::string> Stored() { return StoredIn(SpoolDir()); }

  testing_support::TempDir dir_;
};

TEST_F(FaultrelaySpoolTest, EventsOfAnOutageArriveOnceInOrderWhenTheServiceIsBack) {
  EventReceiver receiver(kKey, EventReceiver::Answer::kServerError);
  SetDsn(receiver);
  ProcessResult r = Faultrelay({FAULTRELAY_BIN, "--", "sh", "-c", "echo out; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "");
  receiver.SetAnswer(EventReceiver::Answer::kNever);
  r = Emit("during the silence");  // waits out the request's 30 s
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(Stored(), (std::vector<std::string>{
                          "Command [\"sh\" \"-c\" \"echo out; exit 3\"] returned non-zero code 3,\n\t\tStderr: \n",
                          "during the silence"}));
  // What is stored is the envelope and its project, never the DSN's key.
  struct stat st;
  ASSERT_EQ(stat(SpoolDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const std::string& name : Names(SpoolDir())) {
    EXPECT_THAT(ReadFileOrDie(SpoolDir() + "/" + name), Not(HasSubstr(kKey))) << name;
  }

  receiver.SetAnswer(EventReceiver::Answer::kOk);
  EXPECT_EQ(Emit("back").exit_code, 0);
  EXPECT_EQ(Emit("later").exit_code, 0);
  EXPECT_THAT(Taken(receiver),
              ElementsAre("back", HasSubstr("returned non-zero code 3"), "during the silence", "later"));
  EXPECT_EQ(Stored().size(), 0u);
  EXPECT_THAT(receiver.Problems(), ElementsAre());
}

TEST_F(FaultrelaySpoolTest, TooManyRequestsHoldsTheSpoolBack) {
  EventReceiver receiver(kKey, EventReceiver::Answer::kTooMany);  // Retry-After: 3600
  SetDsn(receiver);
  EXPECT_EQ(Emit("limited").exit_code, 0);
  receiver.SetAnswer(EventReceiver::Answer::kOk);
  EXPECT_EQ(Emit("fresh").exit_code, 0);
  EXPECT_THAT(Taken(receiver), ElementsAre("fresh"));
  EXPECT_THAT(Stored(), ElementsAre("limited"));
}

TEST_F(FaultrelaySpoolTest, FullSpoolKeepsTheNewest) {
  auto now = std::chrono::system_clock::now();
  int minutes_ago = 0;
  sentry::Spool past(base::OsFileSystem(), SpoolDir(), [&] { return now - std::chrono::minutes(minutes_ago); });
  minutes_ago = 8 * 24 * 60;
  ASSERT_FALSE(past.Store("agent", Envelope("a week and a day old")));
  for (int i = 0; i < 100; ++i) {
    minutes_ago = 100 - i;
    ASSERT_FALSE(past.Store("agent", Envelope("old " + std::to_string(i))));
  }
  EventReceiver receiver(kKey, EventReceiver::Answer::kServerError);
  SetDsn(receiver);
  EXPECT_EQ(Emit("new 1").exit_code, 0);
  EXPECT_EQ(Emit("new 2").exit_code, 0);
  EXPECT_EQ(Names(SpoolDir()).size(), 100u);  // each new event made room for itself
  std::vector<std::string> want;
  for (int i = 2; i < 100; ++i) want.push_back("old " + std::to_string(i));
  want.insert(want.end(), {"new 1", "new 2"});
  EXPECT_EQ(Stored(), want);
  receiver.SetAnswer(EventReceiver::Answer::kOk);
  // Kept while it is sent, the new event takes the place of the oldest.
  EXPECT_EQ(Emit("new 3").exit_code, 0);
  want.front() = "new 3";
  EXPECT_EQ(Taken(receiver), want);
}

// A spool that cannot be written, or that the spool refuses, changes nothing but a line on
// standard error when the event is lost for it.
TEST_F(FaultrelaySpoolTest, EventThatCannotBeKeptIsToldOfOnce) {
  struct Case {
    bool folder;
    std::string why;
  } cases[] = {{false, "mkdir /var/kovrinx/faultrelay.spool: not a directory"},
               {true, "/var/kovrinx/faultrelay.spool: mode 0755 lets other users in"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove_all(SpoolDir());
    if (c.folder)
      ASSERT_EQ(mkdir(SpoolDir().c_str(), 0755), 0);
    else
      WriteFileOrDie(SpoolDir(), "a file where the folder should be");
    EventReceiver receiver(kKey, EventReceiver::Answer::kServerError);
    SetDsn(receiver);
    ProcessResult r = Faultrelay({FAULTRELAY_BIN, "--", "sh", "-c", "echo err >&2; exit 4"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, "err\nfaultrelay: event lost: send event to " + sentry::ParseDsn(receiver.Dsn())->EnvelopeUrl() +
                         ": the service answered 500; not kept: spool event: " + c.why + "\n");
    EXPECT_EQ(receiver.Requests(), 1);
  }
}

// The whole process group of a run killed (SIGKILL) while its event's POST hangs: the event
// was kept before the POST, and the next run whose event gets through sends it.
TEST_F(FaultrelaySpoolTest, EventOfARunKilledDuringItsFirstPostIsSentByTheNext) {
  EventReceiver receiver(kKey, EventReceiver::Answer::kNever);
  SetDsn(receiver);
  // setsid makes the run a process group of its own, as a terminal or a job runner would.
  pid_t group = testing_support::StartProcess(
      {"/usr/bin/setsid", "/usr/bin/unshare", "-m", REPORTER_NAMESPACE_SCRIPT, FAULTRELAY_BIN, "--message", "killed"},
      {"ROOT=" + dir_.path()});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (receiver.Requests() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(receiver.Requests(), 1);
  ASSERT_EQ(kill(-group, SIGKILL), 0);
  EXPECT_EQ(testing_support::WaitProcess(group), 128 + SIGKILL);

  receiver.SetAnswer(EventReceiver::Answer::kOk);
  ProcessResult r = Emit("after");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(Taken(receiver), ElementsAre("after", "killed"));
  EXPECT_THAT(Names(SpoolDir()), ElementsAre(".lock"));
}

// A run killed while it hands its event to the delivery program, once the pipe is full and
// the program has read nothing: the program gets a request cut short, posts nothing, and the
// event stays in the spool for the next run. The program is held at its start by a script
// put in its place beside a copy of faultrelay, which stops itself until the test lets it go.
TEST_F(FaultrelaySpoolTest, RunKilledDuringTheHandoverLeavesItsEventForTheNext) {
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    std::filesystem::remove_all(SpoolDir());
    testing_support::TempDir programs;
    std::filesystem::copy_file(FAULTRELAY_BIN, programs.Join("faultrelay"));
    const std::string pid_file = programs.Join("deliver.pid"), rc_file = programs.Join("deliver.rc");
    WriteFileOrDie(programs.Join("faultrelay-deliver"), "#!/bin/sh\necho $$ >" + pid_file + ".new && mv " + pid_file +
                                                            ".new " + pid_file + "\nkill -STOP $$\n" +
                                                            FAULTRELAY_DELIVER_BIN + "\necho $? >" + rc_file +
                                                            ".new && mv " + rc_file + ".new " + rc_file + "\n");
    ASSERT_EQ(chmod(programs.Join("faultrelay-deliver").c_str(), 0755), 0);
    EventReceiver receiver(kKey);
    SetDsn(receiver);

    // Output beyond the pipe's 64 KiB, so that the request is too.
    pid_t run = StartFaultrelay({programs.Join("faultrelay"), "--", "sh", "-c",
                                 "head -c 120000 /dev/urandom | base64; head -c 120000 /dev/urandom | base64 >&2; "
                                 "exit 3"});
    pid_t deliver = 0;
    ASSERT_TRUE(Eventually([&] {
      std::ifstream in(pid_file);
      return static_cast<bool>(in >> deliver) && ProcessState(deliver) == 'T';
    }));
    // faultrelay has filled the pipe and waits for the program to take more.
    ASSERT_TRUE(Eventually([&] {
      std::string call = CurrentSyscall(run);
      return ProcessState(run) == 'S' && (call == "7" || call == "271");
    }));
    ASSERT_EQ(kill(run, sig), 0);
    EXPECT_EQ(testing_support::WaitProcess(run), 128 + sig);
    ASSERT_EQ(kill(deliver, SIGCONT), 0);
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(rc_file); }));
    EXPECT_NE(ReadFileOrDie(rc_file), "0\n");
    EXPECT_EQ(receiver.Requests(), 0);

    ProcessResult r = Emit("after");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(Taken(receiver), ElementsAre("after", HasSubstr("returned non-zero code 3")));
    EXPECT_THAT(receiver.Problems(), ElementsAre());
    EXPECT_THAT(Names(SpoolDir()), ElementsAre(".lock"));
  }
}

// Runs whose first POST is still in flight while another run resends the spool: each event
// is posted once, by the run that sends it.
TEST_F(FaultrelaySpoolTest, EventInFlightIsLeftToItsRunByAResend) {
  EventReceiver receiver(kKey, EventReceiver::Answer::kOkWhenLet);
  SetDsn(receiver);
  std::vector<pid_t> runs;
  for (int i = 0; i < 3; ++i)
    runs.push_back(StartFaultrelay({FAULTRELAY_BIN, "--message", "slow " + std::to_string(i)}));
  ASSERT_TRUE(Eventually([&] { return receiver.Requests() == 3; }));
  receiver.SetAnswer(EventReceiver::Answer::kOk);
  ProcessResult r = Emit("quick");  // taken at once, and then resends the spool
  EXPECT_EQ(r.exit_code, 0) << r.err;
  receiver.LetAnswersGo();
  for (pid_t run : runs) EXPECT_EQ(testing_support::WaitProcess(run), 0);

  std::map<std::string, int> posts;
  for (const auto& e : receiver.Events()) ++posts[JsonMemberText(e.payload, "logentry.formatted")];
  EXPECT_EQ(posts, (std::map<std::string, int>{{"quick", 1}, {"slow 0", 1}, {"slow 1", 1}, {"slow 2", 1}}));
  EXPECT_THAT(receiver.Problems(), ElementsAre());
  EXPECT_THAT(Names(SpoolDir()), ElementsAre(".lock"));
}

// A run that sends nothing starts no delivery program and never looks at the spool.
TEST_F(FaultrelaySpoolTest, RunThatSendsNothingMakesNoCallForTheSpool) {
  EventReceiver receiver(kKey);
  SetDsn(receiver);
  std::string trace = dir_.Join("trace");
  ProcessResult r =
      Faultrelay({"/usr/bin/strace", "-f", "-qq", "-o", trace, FAULTRELAY_BIN, "--", "true"}, {kNoLeakCheck});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string calls = ReadFileOrDie(trace);
  EXPECT_THAT(calls, HasSubstr("[\"true\"]"));  // the trace covers the command's start
  EXPECT_THAT(calls, Not(HasSubstr("faultrelay.spool")));
  EXPECT_THAT(calls, Not(HasSubstr("faultrelay-deliver")));
  EXPECT_EQ(receiver.Requests(), 0);
}

// The delivery program killed at each system call that touches the spool or the network, in
// a run whose event the service takes (and which then resends three stored events) and in
// one whose event it fails (and which stores it): the spool stays readable, no stored event
// is lost: each arrives once, except the one whose POST the kill interrupted, which is sent
// again and so may arrive twice.
TEST_F(FaultrelaySpoolTest, KillOfTheDeliveryProgramAtEachStepLosesNoStoredEvent) {
  const std::vector<std::string> stored = {"stored 1", "stored 2", "stored 3"};
  int kills = 0;
  for (bool down : {false, true}) {
    for (const char* call :
         {"openat", "write", "fsync", "rename", "unlink", "getdents64", "flock", "connect", "sendto", "recvfrom"}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(down ? "service down, " : "service up, ") + call + " #" + std::to_string(n));
        testing_support::TempDir spool_dir;
        sentry::Spool spool(base::OsFileSystem(), spool_dir.path());
        for (const std::string& m : stored) ASSERT_FALSE(spool.Store("agent", Envelope(m)));
        EventReceiver receiver(kKey, down ? EventReceiver::Answer::kServerError : EventReceiver::Answer::kOk);
        auto dsn = *sentry::ParseDsn(receiver.Dsn());
        sentry::Route route{"agent", dsn.EnvelopeUrl(), dsn.AuthHeader(sentry::UserAgent())};
        sentry::DeliveryRequest request{
            std::chrono::seconds(10), route.url, route.auth, *sentry::Gzip(Envelope("fresh")),
            spool_dir.path(),         "agent",   {route},    ""};
        ProcessResult r = testing_support::RunProcess(
            {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + call, "-e",
             std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(n), FAULTRELAY_DELIVER_BIN},
            {kNoLeakCheck}, *sentry::EncodeDeliveryRequest(request));
        if (r.exit_code != 128 + SIGKILL) {  // the call came fewer than n times
          EXPECT_EQ(r.exit_code, down ? 1 : 0) << r.err;
          std::vector<std::string> all = {"fresh", "stored 1", "stored 2", "stored 3"};
          EXPECT_EQ(Taken(receiver), down ? std::vector<std::string>() : all);
          EXPECT_EQ(StoredIn(spool_dir.path()).size(), down ? 4u : 0u);
          break;
        }
        ++kills;
        std::string in_doubt;
        for (const std::string& name : Names(spool_dir.path())) {
          if (name.ends_with(".sending")) in_doubt = ReadFileOrDie(spool_dir.Join(name));
        }
        std::vector<std::string> left = StoredIn(spool_dir.path());
        // A run after the kill, undisturbed, with the service up.
        receiver.SetAnswer(EventReceiver::Answer::kOk);
        request.body = *sentry::Gzip(Envelope("after"));
        r = testing_support::RunProcess({FAULTRELAY_DELIVER_BIN}, {}, *sentry::EncodeDeliveryRequest(request));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<std::string> taken = Taken(receiver);
        for (const std::string& m : stored) {
          long count = std::count(taken.begin(), taken.end(), m);
          bool doubtful = in_doubt.find("\"formatted\":\"" + m + "\"") != std::string::npos;
          EXPECT_GE(count, 1L) << m << " left: " << ::testing::PrintToString(left);
          EXPECT_LE(count, doubtful ? 2L : 1L) << m << " left: " << ::testing::PrintToString(left);
        }
        EXPECT_LE(std::count(taken.begin(), taken.end(), "fresh"), 1);
        EXPECT_EQ(StoredIn(spool_dir.path()).size(), 0u);
        // A request cut off by the kill is the only fault the receiver may see.
        EXPECT_THAT(receiver.Problems(), ::testing::Each(std::string("unreadable HTTP request")));
      }
    }
  }
  EXPECT_GT(kills, 40);  // the calls above were all made
}

}  // namespace

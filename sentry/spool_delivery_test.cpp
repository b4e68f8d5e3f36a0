/*
 * Tests DeliverWithSpool against an in-memory filesystem, a scripted service and clocks the test
 * moves itself, so every case is deterministic. The fixture's post hook records each POST with its
 * body unzipped, advances the steady clock and replays the queued statuses. Deliver builds a
 * request for a fresh event and advances the wall clock, while Sent and Stored report what went
 * out and what is still waiting. Each test scripts its answers first and then checks the order of
 * sends and what the spool still holds.
 */
#include "sentry/spool_delivery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "base/fs/mem_filesystem.h"
#include "base/json/json.h"
#include "sentry/gzip.h"
#include "sentry/testing/sample_body.h"
#include "testing/event_receiver.h"

namespace sentry {
namespace {

using std::chrono::seconds;
using testing_support::JsonMemberText;

constexpr char kDir[] = "/spool";

struct Post {
  std::string url;
  std::string auth;
  std::string envelope;
  std::chrono::milliseconds timeout;
};

// A service whose answers the test writes in advance (200 when none is left), and a clock
// that each POST moves on.
class SpoolDeliveryTest : public ::testing::Test {
 protected:
  SpoolDeliveryTest() {
    hooks_.post = [this](const std::string& url, const std::string& auth, const std::string& body,
                         std::chrono::milliseconds timeout) {
      // The body is unzipped so that both first sends and resends can be read through Message; a
      // resend's body is Gzip(WithSentAt(...)), so it unzips the same way.
      posts_.push_back({url, auth, Gunzip(body).value_or("not gzip"), timeout});
      // Each POST uses up post_takes_ of the run's time, which is what the deadline checks in
      // Resend measure against.
      steady_ += post_takes_;
      int status = 200;
      if (!answers_.empty()) {
        status = answers_.front();
        answers_.pop_front();
      }
      // Status 0 stands for no answer and maps to kRetryLater; a 429 asks for 600 s, which Hold
      // then caps at the default max_age.
      PostOutcome out{.answer = status == 0 ? Answer::kRetryLater : AnswerOf(status),
                      .status = status,
                      .retry_after = status == 429 ? seconds(600) : seconds(0),
                      .err = {},
                      .not_kept = {}};
      if (out.answer != Answer::kAccepted) out.err = base::Error::New("answered " + std::to_string(status));
      return out;
    };
    hooks_.fs = fs_.get();
    // The lock hook only reports locked_elsewhere_ and creates no lock file, so the spool folder
    // holds nothing but events.
    hooks_.lockForResend = [this](const std::string&) { return !locked_elsewhere_; };
    hooks_.steadyNow = [this] { return steady_; };
    hooks_.wallNow = [this] { return wall_; };
  }

  // Delivers an event of project whose message is its name.
  PostOutcome Deliver(const std::string& name, const std::string& project = "agent") {
    DeliveryRequest request{std::chrono::seconds(30),
                            "url-" + project,
                            "auth-" + project,
                            *Gzip(SampleEnvelope(name)),
                            kDir,
                            project,
                            routes_,
                            ""};
    // The wall clock moves 1 s per delivery, so each stored event gets a later TIME than the one
    // stored before it, and List returns them in delivery order.
    wall_ += seconds(1);
    return DeliverWithSpool(request, hooks_);
  }
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const Post& p : posts_) out.push_back(Message(p.envelope));
    posts_.clear();
    return out;
  }
  static std::string Message(const std::string& envelope) {
    // This skips the envelope header line and the item header line. For "H\nI\nP", find gives 1,
    // then 3, so the payload starts at 4.
    size_t payload = envelope.find('\n', envelope.find('\n') + 1) + 1;
    return JsonMemberText(envelope.substr(payload), "logentry.formatted");
  }
  // This counts only unclaimed events, because List leaves out ".sending" entries.
  size_t Stored() { return Spool(*fs_, kDir).List()->size(); }

  std::unique_ptr<base::FileSystem> fs_ = base::NewMemFileSystem();
  SpoolDeliveryHooks hooks_;
  std::vector<Route> routes_ = {{"agent", "url-agent", "auth-agent"}, {"scripts", "url-scripts", "auth-scripts"}};
  std::deque<int> answers_;  // HTTP statuses; 0 for no answer
  std::vector<Post> posts_;
  std::chrono::steady_clock::time_point steady_;
  std::chrono::milliseconds post_takes_{10};
  std::chrono::system_clock::time_point wall_ = std::chrono::system_clock::now();
  bool locked_elsewhere_ = false;
};

TEST_F(SpoolDeliveryTest, WhatTheServiceCannotTakeNowIsStored) {
  struct Case {
    int status;
    bool stored;
  };
  for (Case c : {Case{200, false}, Case{202, false}, Case{400, false}, Case{401, false}, Case{413, true},
                 Case{429, true}, Case{500, true}, Case{503, true}, Case{0, true}}) {
    SCOPED_TRACE(c.status);
    // Each case gets a fresh filesystem, so an event kept by one case is neither counted nor
    // resent by the next.
    fs_ = base::NewMemFileSystem();
    hooks_.fs = fs_.get();
    answers_ = {c.status};
    PostOutcome out = Deliver("e");
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.err.ok(), c.status / 100 == 2);
    EXPECT_EQ(Stored(), c.stored ? 1u : 0u);
    // Held compares the hold against the clock it is given, so it is built with the test's wall
    // clock and not the real one.
    EXPECT_EQ(Spool(*fs_, kDir, hooks_.wallNow).Held(), c.status == 429);
  }
}

TEST_F(SpoolDeliveryTest, SpoolIsResentOldestFirstAfterAnEventThatGetsThrough) {
  // e1 is kept after the 500 and e2 after no answer. e3 is refused with 400: it is not kept, and
  // because it was not accepted nothing is resent.
  answers_ = {500, 0, 400};  // down, then silent, then a refusal: nothing to resend yet
  Deliver("e1");
  Deliver("e2");
  Deliver("e3");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"e1", "e2", "e3"}));
  EXPECT_EQ(Stored(), 2u);
  Deliver("e4");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"e4", "e1", "e2"}));
  EXPECT_EQ(Stored(), 0u);
  Deliver("e5");
  EXPECT_EQ(Sent(), std::vector<std::string>{"e5"});
}

TEST_F(SpoolDeliveryTest, ResendStopsWhenTheServiceFailsAndDropsWhatItRefuses) {
  answers_ = {500, 500, 500, 500};
  for (const char* e : {"e1", "e2", "e3", "e4"}) Deliver(e);
  Sent();
  // The resend stops at e2's 500, so e2 is put back and e3 and e4 are never claimed in this run.
  answers_ = {200, 400, 500};  // e5 taken, e1 refused for good, e2 fails: e3 and e4 wait
  Deliver("e5");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"e5", "e1", "e2"}));
  Deliver("e6");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"e6", "e2", "e3", "e4"}));
  EXPECT_EQ(Stored(), 0u);
}

TEST_F(SpoolDeliveryTest, TooManyRequestsHoldsTheSpoolBack) {
  answers_ = {500, 200, 429};  // e1 stored; e2 taken, then the resend of e1 is rate limited
  Deliver("e1");
  Deliver("e2");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"e1", "e2", "e1"}));
  // e3 itself is taken (no scripted answers are left), but Resend returns at Held because the hold
  // lasts until e2's wall time plus 600 s.
  Deliver("e3");  // within the 600 s that the service asked for
  EXPECT_EQ(Sent(), std::vector<std::string>{"e3"});
  // With the 1 s that Deliver adds, the wall clock is now past the hold's end.
  wall_ += seconds(600);
  Deliver("e4");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"e4", "e1"}));
}

TEST_F(SpoolDeliveryTest, ResendGoesWhereTheProjectPointsNowWithAFreshSentAt) {
  answers_ = {500, 500};
  Deliver("a", "agent");
  Deliver("s", "scripts");
  // posts_[1] is the first send of "s", so its sent_at is the one the stored envelope keeps.
  std::string stored_sent_at = JsonMemberText(posts_[1].envelope.substr(0, posts_[1].envelope.find('\n')), "sent_at");
  Sent();
  routes_ = {{"scripts", "url-scripts-now", "auth-scripts-now"}};  // agent has no valid DSN now
  wall_ += seconds(3600);
  // The resend claims "a" first as the oldest event, finds no route for agent and puts it back,
  // then posts "s". That is why only two POSTs are made.
  Deliver("e", "scripts");
  ASSERT_EQ(posts_.size(), 2u);
  EXPECT_EQ(Message(posts_[1].envelope), "s");
  EXPECT_EQ(posts_[1].url, "url-scripts-now");
  EXPECT_EQ(posts_[1].auth, "auth-scripts-now");
  const std::string header = posts_[1].envelope.substr(0, posts_[1].envelope.find('\n'));
  // WithSentAt sets sent_at from wallNow at resend time, one hour after it was stored.
  EXPECT_EQ(JsonMemberText(header, "sent_at"), FormatTimestamp(wall_));
  EXPECT_NE(JsonMemberText(header, "sent_at"), stored_sent_at);
  EXPECT_EQ(Stored(), 1u);  // the agent's event waits for a DSN
}

TEST_F(SpoolDeliveryTest, ResendKeepsWithinTheRunsTime) {
  answers_ = {500, 500, 500};
  for (const char* e : {"e1", "e2", "e3"}) Deliver(e);
  Sent();
  // The deadline is 30 s. After e4's POST 15.5 s are left, so e1 is posted with that timeout.
  // After e1 only 1 s is left, which is below kMinResendTime, so e2 and e3 stay.
  post_takes_ = std::chrono::milliseconds(14500);  // of 30 s: the event, e1, then 1 s is left
  Deliver("e4");
  ASSERT_EQ(posts_.size(), 2u);
  EXPECT_EQ(posts_[1].timeout, std::chrono::milliseconds(15500));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"e4", "e1"}));
  EXPECT_EQ(Stored(), 2u);
}

TEST_F(SpoolDeliveryTest, OnlyTheRunHoldingTheLockResendsAndInterruptedSendsAreRepeated) {
  answers_ = {500, 500};
  Deliver("e1");
  Deliver("e2");
  Sent();
  locked_elsewhere_ = true;
  // e3 is accepted, but Resend returns because lockForResend fails, and it never touches the
  // spool.
  Deliver("e3");
  EXPECT_EQ(Sent(), std::vector<std::string>{"e3"});
  locked_elsewhere_ = false;
  // A run that died in the middle of sending e1 left it claimed: it is sent again.
  Spool spool(*fs_, kDir);
  // The SpooledEvent returned here is a temporary, so its claim file closes at the end of this
  // statement, as a killed sender's would. ReleaseInterrupted then finds e1's claim unlocked and
  // puts it back.
  ASSERT_TRUE(spool.Claim(spool.List()->front()).has_value());
  Deliver("e4");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"e4", "e1", "e2"}));
  EXPECT_EQ(fs_->ReadDir(kDir)->size(), 0u);  // the lock file is the OS lock's, not here
}

// The reporter stored the event, claimed, before the POST: the answer decides whether it goes
// or stays, and it is never stored twice.
TEST_F(SpoolDeliveryTest, EventStoredBeforeThePostGoesOrStaysByTheAnswer) {
  for (int status : {200, 400, 500, 0, 413}) {
    SCOPED_TRACE(status);
    fs_ = base::NewMemFileSystem();
    hooks_.fs = fs_.get();
    Spool spool(*fs_, kDir, hooks_.wallNow);
    auto claimed = spool.StoreClaimed("agent", SampleEnvelope("e"));
    ASSERT_TRUE(claimed.has_value());
    answers_ = {status};
    DeliveryRequest request{std::chrono::seconds(30),
                            "url-agent",
                            "auth-agent",
                            *Gzip(SampleEnvelope("e")),
                            kDir,
                            "agent",
                            routes_,
                            claimed->name};
    PostOutcome out = DeliverWithSpool(request, hooks_);
    // Putting back or removing the reporter's stored event never sets not_kept; only a failed
    // Store or a missing spool does.
    EXPECT_FALSE(out.not_kept);
    bool kept = status == 500 || status == 0 || status == 413;
    // A kept event is listed under its own name again, and the single entry in the folder shows
    // that no ".sending" copy or second file remains.
    EXPECT_EQ(*spool.List(), kept ? std::vector<std::string>{claimed->name} : std::vector<std::string>{});
    EXPECT_EQ(fs_->ReadDir(kDir)->size(), kept ? 1u : 0u);
  }
}

TEST_F(SpoolDeliveryTest, EventThatCannotBeKeptSaysWhy) {
  // A folder open to other users makes Store refuse it, and the reason comes back in not_kept.
  ASSERT_FALSE(fs_->MkdirAll(kDir, 0755));
  answers_ = {500};
  PostOutcome out = Deliver("e");
  EXPECT_EQ(out.not_kept.Text(), "spool event: /spool: mode 0755 lets other users in");
}

TEST_F(SpoolDeliveryTest, NoSpoolDirectoryMeansNoSpool) {
  answers_ = {500};
  // An empty spool_dir means no Spool is built, so nothing is created anywhere on the filesystem.
  DeliveryRequest request{seconds(30), "u", "a", *Gzip(SampleEnvelope("e")), "", "agent", routes_, ""};
  EXPECT_EQ(DeliverWithSpool(request, hooks_).status, 500);
  EXPECT_EQ(fs_->ReadDir("/")->size(), 0u);
}

TEST(WithSentAtTest, ReplacesOnlyTheHeadersSentAt) {
  std::string envelope = SampleEnvelope("m");
  // A fixed time point keeps the expected timestamp independent of the real clock.
  auto now = std::chrono::system_clock::time_point(std::chrono::hours(500000));
  std::string out = WithSentAt(envelope, now);
  size_t nl = out.find('\n');
  EXPECT_EQ(JsonMemberText(out.substr(0, nl), "sent_at"), FormatTimestamp(now));
  EXPECT_EQ(JsonMemberText(out.substr(0, nl), "event_id"),
            JsonMemberText(envelope.substr(0, envelope.find('\n')), "event_id"));
  EXPECT_EQ(out.substr(nl), envelope.substr(envelope.find('\n')));
  // A first line that is not JSON leaves the envelope unchanged.
  EXPECT_EQ(WithSentAt("not json\nrest", now), "not json\nrest");
}

}  // namespace
}  // namespace sentry

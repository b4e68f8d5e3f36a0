#include "sentry/http_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sentry/testing/sample_body.h"
#include "testing/event_receiver.h"

namespace sentry {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::EventReceiver;
using testing_support::JsonMemberText;

constexpr const char* kKey = kTestKey;

TEST(HttpTransportTest, PostsTheEnvelopeWithAuthAndWithoutTheDsnQuery) {
  EventReceiver receiver(kKey);
  auto dsn = ParseDsn(receiver.Dsn("42", "?timeout=20&sentry_key=other"));
  ASSERT_TRUE(dsn.has_value());
  HttpTransport transport;
  base::Error err = transport.Send(*dsn, SampleBody("hello"));
  EXPECT_TRUE(err.ok()) << err.Text();
  ASSERT_EQ(receiver.Events().size(), 1u) << ::testing::PrintToString(receiver.Problems());
  EXPECT_EQ(receiver.Events()[0].path, "/api/42/envelope/");
  EXPECT_EQ(JsonMemberText(receiver.Events()[0].payload, "logentry.formatted"), "hello");
}

TEST(HttpTransportTest, WrongKeyIsRejectedByTheReceiver) {
  EventReceiver receiver(kKey);
  auto dsn = ParseDsn("http://ffffffffffffffffffffffffffffffff@" + receiver.Dsn().substr(receiver.Dsn().find('@') + 1));
  HttpTransport transport;
  base::Error err = transport.Send(*dsn, SampleBody("x"));
  EXPECT_THAT(err.Text(), HasSubstr("answered 400"));
  EXPECT_THAT(receiver.Problems(), ::testing::ElementsAre("sentry_key does not match the DSN"));
}

TEST(HttpTransportTest, TellsTakenFromRefusedFromRetryLater) {
  struct Case {
    EventReceiver::Answer answer;
    Answer want;
    int status;
    std::chrono::seconds retry_after;
  };
  using R = EventReceiver::Answer;
  for (Case c : {Case{R::kOk, Answer::kAccepted, 200, {}}, Case{R::kServerError, Answer::kRetryLater, 500, {}},
                 Case{R::kTooMany, Answer::kRetryLater, 429, std::chrono::seconds(3600)},
                 Case{R::kTooLarge, Answer::kRefused, 413, {}}, Case{R::kNever, Answer::kRetryLater, 0, {}}}) {
    EventReceiver receiver(kKey, c.answer);
    auto dsn = ParseDsn(receiver.Dsn());
    PostOutcome out = HttpTransport(std::chrono::milliseconds(300))
                          .Post(dsn->EnvelopeUrl(), dsn->AuthHeader(UserAgent()), SampleBody("x"));
    EXPECT_EQ(out.answer, c.want) << c.status;
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.retry_after, c.retry_after) << c.status;
    EXPECT_EQ(out.err.ok(), c.want == Answer::kAccepted) << out.err.Text();
  }
  EXPECT_EQ(AnswerOf(204), Answer::kAccepted);
  EXPECT_EQ(AnswerOf(401), Answer::kRefused);
  EXPECT_EQ(AnswerOf(302), Answer::kRetryLater);
}

TEST(HttpTransportTest, FailuresNeverNameTheKey) {
  struct Case {
    EventReceiver::Answer answer;
    const char* want;
  };
  for (Case c :
       {Case{EventReceiver::Answer::kServerError, "answered 500"}, Case{EventReceiver::Answer::kNever, "imeout"}}) {
    EventReceiver receiver(kKey, c.answer);
    auto dsn = ParseDsn(receiver.Dsn());
    HttpTransport transport(std::chrono::milliseconds(300));
    base::Error err = transport.Send(*dsn, SampleBody("x"));
    EXPECT_THAT(err.Text(), HasSubstr(c.want));
    EXPECT_THAT(err.Text(), Not(HasSubstr(kKey)));
  }
  // Nobody listens on the port once the receiver is gone.
  std::string gone;
  { gone = EventReceiver(kKey).Dsn(); }
  base::Error err = HttpTransport().Send(*ParseDsn(gone), SampleBody("x"));
  EXPECT_FALSE(err.ok());
  EXPECT_THAT(err.Text(), Not(HasSubstr(kKey)));
}

}  // namespace
}  // namespace sentry

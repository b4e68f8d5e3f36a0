#include "sentry/http_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sentry/sample_body.h"
#include "tests/event_receiver.h"

namespace sentry {
namespace {

using testing_support::EventReceiver;
using testing_support::JsonMemberText;
using ::testing::HasSubstr;
using ::testing::Not;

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

TEST(HttpTransportTest, FailuresNeverNameTheKey) {
  struct Case {
    EventReceiver::Answer answer;
    const char* want;
  };
  for (Case c : {Case{EventReceiver::Answer::kServerError, "answered 500"},
                 Case{EventReceiver::Answer::kNever, "imeout"}}) {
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

#include "sentry/request_body.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "sentry/gzip.h"
#include "testing/event_receiver.h"

namespace sentry {
namespace {

using testing_support::JsonMemberText;

const auto kSentAt = std::chrono::system_clock::from_time_t(1735732801);

Event FailureEvent(const std::string& output) {
  Event e;
  e.event_id = "9ec79c33ec9942ab8353589fcb2e04dc";
  e.level = "error";
  e.message = "Command [\"gen\"] returned non-zero code 1,\n\t\tStderr: " + output + "\n";
  for (size_t i = 0; i * 8192 < output.size(); ++i) {
    e.extra["stdout_" + std::to_string(1000 + i).substr(1)] = output.substr(i * 8192, 8192);
    e.extra["stderr_" + std::to_string(1000 + i).substr(1)] = output.substr(i * 8192, 8192);
  }
  return e;
}

std::string RandomBytes(size_t n) {
  std::mt19937 gen(7);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

TEST(RequestBodyTest, SmallEventIsItsEnvelopeCompressed) {
  Event e = FailureEvent("short");
  auto body = EncodeRequestBody(e, kSentAt);
  ASSERT_TRUE(body.has_value()) << body.error().Text();
  EXPECT_EQ(Gunzip(*body).value(), EncodeEnvelope(e, kSentAt));
}

// Output that does not compress (random bytes, the kept 112 KiB of each stream) made a body
// the service refuses whole; it is cut to fit, the extras first, and keeps most of what fits.
TEST(RequestBodyTest, OutputThatDoesNotCompressIsCutToTheLimit) {
  Event e = FailureEvent(RandomBytes(112 * 1024));
  ASSERT_GT(Gzip(EncodeEnvelope(e, kSentAt)).value().size(), kMaxBodyBytes);
  auto body = EncodeRequestBody(e, kSentAt);
  ASSERT_TRUE(body.has_value()) << body.error().Text();
  EXPECT_LE(body->size(), kMaxBodyBytes);
  EXPECT_GT(body->size(), kMaxBodyBytes * 3 / 4);
  std::string envelope = Gunzip(*body).value();
  std::string payload = envelope.substr(envelope.find('\n', envelope.find('\n') + 1) + 1);
  EXPECT_THAT(JsonMemberText(payload, "extra.stdout_000"), ::testing::EndsWith("..."));
  // The message holds the start of standard error, and is cut only after the extras.
  EXPECT_THAT(JsonMemberText(payload, "logentry.formatted"), ::testing::StartsWith("Command [\"gen\"]"));
}

// Tags and fingerprint entries are cut too, after the extras and the message.
TEST(RequestBodyTest, HugeTagsAndFingerprintsAreCutToo) {
  Event e = FailureEvent("short");
  for (int i = 0; i < 12; ++i) e.tags["t" + std::to_string(i)] = RandomBytes(120 * 1000).substr(static_cast<size_t>(i));
  e.fingerprint = {RandomBytes(300 * 1000), "job"};
  auto body = EncodeRequestBody(e, kSentAt);
  ASSERT_TRUE(body.has_value()) << body.error().Text();
  EXPECT_LE(body->size(), kMaxBodyBytes);
  std::string envelope = Gunzip(*body).value();
  EXPECT_LE(envelope.size(), kMaxEventBytes + 400);
  std::string payload = envelope.substr(envelope.find('\n', envelope.find('\n') + 1) + 1);
  EXPECT_THAT(JsonMemberText(payload, "tags.t0"), ::testing::EndsWith("..."));
  EXPECT_THAT(JsonMemberText(payload, "fingerprint"), ::testing::EndsWith(R"(...","job"])"));
}

TEST(RequestBodyTest, EveryLimitHolds) {
  Event e = FailureEvent(RandomBytes(40 * 1024));
  for (BodyLimits limits : {BodyLimits{.event_bytes = 50'000, .body_bytes = kMaxBodyBytes},
                            BodyLimits{.event_bytes = kMaxEventBytes, .body_bytes = 20'000},
                            BodyLimits{.event_bytes = kMaxEventBytes, .body_bytes = 2'000}}) {
    auto body = EncodeRequestBody(e, kSentAt, limits);
    ASSERT_TRUE(body.has_value()) << body.error().Text();
    EXPECT_LE(body->size(), limits.body_bytes);
    std::string envelope = Gunzip(*body).value();
    EXPECT_LE(envelope.size(), limits.event_bytes + 400);  // the event item and the two header lines
  }
}

}  // namespace
}  // namespace sentry

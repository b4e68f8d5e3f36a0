#include "sentry/request_body.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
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

// Names that do not compress, from one generator: seeding one costs more than a short name.
std::string RandomHex(size_t n) {
  static std::mt19937 gen(11);
  std::string out(n, '0');
  for (char& c : out) c = "0123456789abcdef"[gen() % 16];
  return out;
}

// What the names and the number of members hold has no bound of its own, and values cut to
// the mark are then not enough: the event still meets both of the service's limits.
TEST(RequestBodyTest, EventMeetsTheLimitsWhateverItsNamesAndMembers) {
  struct Case {
    const char* what;
    std::function<void(Event&)> fill;
  } cases[] = {
      {"15 tags with names of 120 KB",
       [](Event& e) {
         for (int i = 0; i < 15; ++i) e.tags[RandomHex(120'000)] = "v";
       }},
      {"15 extras with names of 120 KB",
       [](Event& e) {
         for (int i = 0; i < 15; ++i) e.extra[RandomHex(120'000)] = "v";
       }},
      {"a tags file of 40,000 members",
       [](Event& e) {
         for (int i = 0; i < 40'000; ++i) e.tags[RandomHex(24)] = RandomHex(8);
       }},
      {"200,000 fingerprint entries",
       [](Event& e) {
         for (int i = 0; i < 200'000; ++i) e.fingerprint.push_back(RandomHex(6));
       }},
      {"a level and a server identity of 2 MB",
       [](Event& e) {
         e.level = RandomHex(2'000'000);
         e.user.id = RandomHex(2'000'000);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Event e = FailureEvent(RandomBytes(16 * 1024));
    e.tags["server_id"] = "srv-1";
    c.fill(e);
    auto body = EncodeRequestBody(e, kSentAt);
    ASSERT_TRUE(body.has_value()) << body.error().Text();
    EXPECT_LE(body->size(), kMaxBodyBytes);
    std::string envelope = Gunzip(*body).value();
    size_t item = envelope.find('\n') + 1, payload = envelope.find('\n', item) + 1;
    size_t length = std::stoul(JsonMemberText(envelope.substr(item, payload - item - 1), "length"));
    EXPECT_LE(length, kMaxEventBytes);
    EXPECT_EQ(envelope.size(), payload + length + 1);
    EXPECT_NE(JsonMemberText(envelope.substr(payload, length), "event_id"), "<bad json>");
  }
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
